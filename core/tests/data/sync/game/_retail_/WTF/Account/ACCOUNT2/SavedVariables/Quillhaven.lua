-- Second account: one session, one scan, one gold day.
QuillhavenDB = {
	["farm"] = {
		["v"] = 1,
		["sessions"] = {
			{
				["id"] = "b1",
				["started"] = 1741595000,
				["ended"] = 1741596500,
				["realm"] = "Sanguino",
				["faction"] = "Horde",
				["level"] = 70,
				["class"] = "MAGE",
				["char"] = "Léona-Sanguino",
				["segs"] = {
					{
						["mapID"] = 2112,
						["time"] = 1500,
						["acts"] = {
							["mining"] = { ["items"] = { 190395, 190396 }, ["count"] = 12 },
						},
					},
				},
			},
		},
	},
	["scans"] = {
		-- fresh
		["gm1-Alliance"] = {
			["time"] = 1741599500,
			["total"] = 120,
			["items"] = {
				[190395] = { ["minUnit"] = 1500, ["quantity"] = 320, ["listings"] = 12, ["median"] = 1650, ["avgUnit"] = 1710, ["ladder"] = { 1500, 20, 1600, 35 } },
				[190396] = { ["minUnit"] = 9800, ["quantity"] = 40, ["listings"] = 3, ["median"] = 9900, ["avgUnit"] = 10250 },
			},
		},
	},
	["seenHouses"] = {
		["gm1-Alliance"] = 1741599500,
	},
	["goldBook"] = {
		["v"] = 1,
		["chars"] = {
			["Sanguino-Bruno"] = {
				["name"] = "Bruno",
				["days"] = {
					["2025-03-10"] = { ["gold"] = 320 },
				},
			},
		},
	},
}
