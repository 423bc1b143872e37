-- Account with three sessions (one not shared), scans around the 14-day limit and a gold book.
QuillhavenDB = {
	["version"] = 3,
	["farm"] = {
		["v"] = 1,
		["sessions"] = {
			{
				["id"] = "a1",
				["started"] = 1741592800,
				["ended"] = 1741594300,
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
			{
				["id"] = "a2",
				["started"] = 1741596400,
				["ended"] = 1741597900,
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
			{
				["id"] = "a3",
				["started"] = 1741598200,
				["ended"] = 1741599700,
				["realm"] = "Sanguino",
				["faction"] = "Horde",
				["level"] = 70,
				["class"] = "MAGE",
				["char"] = "Léona-Sanguino",
				["noShare"] = true,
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
		-- exactly 14 days old: still sent
		["gm1-Horde"] = {
			["time"] = 1740390400,
			["total"] = 120,
			["items"] = {
				[190395] = { ["minUnit"] = 1500, ["quantity"] = 320, ["listings"] = 12, ["median"] = 1650, ["avgUnit"] = 1710, ["ladder"] = { 1500, 20, 1600, 35 } },
				[190396] = { ["minUnit"] = 9800, ["quantity"] = 40, ["listings"] = 3, ["median"] = 9900, ["avgUnit"] = 10250 },
			},
		},
		-- a second older: not sent
		["gm2-Alliance"] = {
			["time"] = 1740390399,
			["total"] = 120,
			["items"] = {
				[190395] = { ["minUnit"] = 1500, ["quantity"] = 320, ["listings"] = 12, ["median"] = 1650, ["avgUnit"] = 1710, ["ladder"] = { 1500, 20, 1600, 35 } },
				[190396] = { ["minUnit"] = 9800, ["quantity"] = 40, ["listings"] = 3, ["median"] = 9900, ["avgUnit"] = 10250 },
			},
		},
		-- fresh
		["gm3-Horde"] = {
			["time"] = 1741599900,
			["total"] = 120,
			["items"] = {
				[190395] = { ["minUnit"] = 1500, ["quantity"] = 320, ["listings"] = 12, ["median"] = 1650, ["avgUnit"] = 1710, ["ladder"] = { 1500, 20, 1600, 35 } },
				[190396] = { ["minUnit"] = 9800, ["quantity"] = 40, ["listings"] = 3, ["median"] = 9900, ["avgUnit"] = 10250 },
			},
		},
	},
	["seenHouses"] = {
		["gm1-Horde"] = 1741599900,
		["gm3-Horde"] = 1741599950,
	},
	["goldBook"] = {
		["v"] = 1,
		["chars"] = {
			["Sanguino-Leona"] = {
				["name"] = "Léona",
				["realmKey"] = "sanguino-eu",
				["class"] = "MAGE",
				["level"] = 70,
				["days"] = {
					["2025-03-09"] = { ["gold"] = 15000, ["inc"] = { ["ah"] = 500, ["quest"] = 20 }, ["out"] = { ["repair"] = 35 } },
					["2025-03-10"] = { ["gold"] = 15485 },
				},
			},
		},
	},
}
