
QuillhavenDB = {
	["farm"] = {
		["v"] = 1,
		["sessions"] = {
			{
				["id"] = "a1",
				["started"] = 1700000000,
				["ended"] = 1700003600,
				["realm"] = "Sanguino",
				["faction"] = "Horde",
				["level"] = 70,
				["class"] = "MAGE",
				["locale"] = "esES",
				["addon"] = "1.4.2",
				["char"] = "Léona-Sanguino",
				["name"] = "not copied",
				["noShare"] = false,
				["segs"] = {
					{
						["mapID"] = 2112,
						["time"] = 300.5,
						["instance"] = false,
						["group"] = 1,
						["runs"] = 2,
						["acts"] = {
							["mining"] = {
								["items"] = {
									190395, -- [1]
									190396, -- [2]
								},
								["count"] = 12,
							},
							["herbalism"] = {
								["items"] = {
								},
							},
							["skinning"] = {
								["items"] = {
									[2] = 5,
									[1] = 4,
								},
							},
							["fishing"] = {
								["items"] = {
									11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
								},
							},
							["loot"] = {
								[1] = "positional",
								["1"] = "named",
								[3] = "third",
								["gone"] = nil,
							},
						},
					}, -- [1]
					5, -- [2]
					{
						["mapID"] = 2024,
						["acts"] = {
							1, -- [1]
							2, -- [2]
						},
					}, -- [3]
					{
						["mapID"] = 2025,
					}, -- [4]
				},
			}, -- [1]
			{
				["id"] = "",
				["started"] = 1700100000,
				["ended"] = nil,
				["level"] = 1e16,
				["noShare"] = "yes",
				["char"] = "A-Realm",
			}, -- [2]
			{
				["id"] = "dropped-fractional-start",
				["started"] = 1.5,
			}, -- [3]
			{
				["id"] = 7,
				["started"] = 1700200000,
			}, -- [4]
			{
				["id"] = "dropped-no-start",
			}, -- [5]
			{
				["id"] = "a1",
				["started"] = 1700300000,
				["noShare"] = true,
				["char"] = "Thirteenchars",
				["segs"] = "not a table",
			}, -- [6]
			{
				["id"] = "b2",
				["id"] = "b3",
				["started"] = 1700400000,
				["char"] = "Ana",
				["segs"] = {
					{
						["acts"] = {
							["mining"] = {
								["items"] = "left alone",
							},
							["gather"] = 3,
						},
					}, -- [1]
				},
			}, -- [7]
			nil, -- [8]
			{
				["id"] = "after-the-end",
				["started"] = 1700500000,
			}, -- [9]
		},
	},
}
