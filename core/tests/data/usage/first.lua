-- now = 1700604800 in the tests: 1700000000 is exactly seven days ago.
QuillhavenDB = {
	["farm"] = {
		["sessions"] = {
			{ ["started"] = 1700000000, ["addon"] = "1.3.0" },        -- seven days ago: ft only
			{ ["started"] = 1700000001, ["addon"] = "v1.3.1" },       -- 604799 s ago: f7 and ft
			{ ["started"] = 1700604900, ["addon"] = "bad version" },  -- in the future: ft only, version refused
			{ ["started"] = 1700000000.5, ["addon"] = "9.9.9" },      -- fractional: nowhere
			{ ["started"] = "1700600000", ["addon"] = "9.9.8" },      -- text: nowhere
			{ ["addon"] = "9.9.7" },                                  -- missing: nowhere
			"not a session",
			{ ["started"] = 1700600000, ["addon"] = "1.3.2" },        -- the newest usable version
		},
	},
	["scans"] = {
		["gm1-Horde"] = { ["time"] = 1700000000 },   -- seven days ago: not recent
		["not a house"] = { ["time"] = 1700600000 },
	},
	["calcs"] = { ["list"] = { [2] = { ["item"] = 1 } } },  -- no index 1: empty
	["goldBook"] = { ["chars"] = {} },
}
