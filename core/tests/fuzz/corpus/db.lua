QuillhavenDB = {
	["version"] = 3,
	["scans"] = {
		["gm1-Horde"] = {
			["time"] = 1700000000,
			["total"] = 2,
			[19019] = {
				1500, -- [1]
				3, -- [2]
			},
		},
	},
	["flag"] = true,
	["name"] = "Caf\195\169",
}
Other = nil
