QuillhavenDB = {
	["goldBook"] = {
		["v"] = 1,
		["chars"] = {
			["b-key"] = {
				["name"] = "Bruno",
				["realmKey"] = "sanguino-eu_1",
				["class"] = "WARRIOR",
				["level"] = 70,
				["days"] = {
					["2024-02-01"] = {
						["gold"] = 1500.5,
						["inc"] = {
							["ah"] = 5,
							["ah"] = 0,
							["bank"] = 7,
							["mail"] = 0.4,
							["trainer"] = 0.5,
							["quest"] = 1000000000000,
							[1] = 9,
						},
						["out"] = {
							["repair"] = 20,
							["vendor"] = -1,
							["taxi"] = 1000000000001,
							["loot"] = "3",
						},
					},
					["2024-01-31"] = {
						["gold"] = 100,
					},
					["2024-1-05"] = {
						["gold"] = 1,
					},
					["2024/01/05"] = {
						["gold"] = 1,
					},
					["2024-13-45"] = {
						["gold"] = -0,
						["inc"] = "not a table",
					},
					["2024-01-31"] = {
						["gold"] = 200,
					},
					["2024-03-01"] = {
						["gold"] = -1,
					},
					["2024-03-02"] = {
						["gold"] = 1000000000001,
					},
					["2024-03-03"] = {
						["gold"] = "5",
					},
					["2024-03-04"] = 5,
				},
			},
			["a"] = {
				["name"] = "Ana",
				["realmKey"] = "r1",
				["level"] = 60,
				["days"] = {
					["2024-01-02"] = {
						["gold"] = 5,
						["inc"] = {
							["ah"] = 3,
						},
					},
				},
			},
			["c"] = {
				["name"] = "Carla",
				["realmKey"] = "bad key",
				["class"] = "Mage",
				["level"] = 0,
				["days"] = "none",
			},
			["d"] = {
				["name"] = "ññññññññññññññññññññññññññññññññññññññññññññññññ",
				["realmKey"] = 5,
				["class"] = "DEATH_KNIGHT",
				["level"] = 101,
			},
			["ab"] = {
				["name"] = "Ab",
				["level"] = 100.5,
			},
			["éééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé"] = {
				["name"] = "Long",
				["level"] = 1,
			},
			["kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"] = {
				["name"] = "Too long a key",
			},
			[""] = {
				["name"] = "Empty key",
			},
			["x"] = {
				["name"] = "",
			},
			["y"] = {
			},
			["z"] = {
				["name"] = "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn",
			},
			[1] = {
				["name"] = "Integer key",
			},
		},
	},
}
