-- The lighter views: house keys, scan times, seen houses.
QuillhavenDB = {
	["scans"] = { ["gm9-Horde"] = { ["time"] = 1 } },
	["scans"] = {
		["gm1-Horde"] = { ["time"] = 100 },
		["gm1-Horde"] = 7,
		["gm2-Alliance"] = { ["time"] = 1.5 },
		["nope"] = { ["time"] = 3 },
		[1] = { ["time"] = 3 },
		["gm3-Horde"] = { ["time"] = "4" },
		["gm4-Horde"] = { ["time"] = -20, ["time"] = 30 },
		["gm5-Horde"] = {},
	},
	["seenHouses"] = {
		["gm1-Horde"] = 1741600000,
		["gm2-Alliance"] = "1741600000",
		["gm3-Horde"] = 12.5,
		["gm4-Horde"] = {},
		["Gm5-Horde"] = 5,
		["gm6-Alliance"] = -3,
		["gm1-Horde"] = 9e15,
	},
}
