QuillhavenDB = {
	["farm"] = {
		["sessions"] = {
			{ ["started"] = 1700600000, ["addon"] = "1.3.9" },  -- ties with the first account: that one wins
		},
	},
	["scans"] = {
		["gm12-Alliance"] = { ["time"] = 1700000001 },  -- 604799 s ago: recent
	},
	["calcs"] = { ["list"] = { { ["item"] = 1 } } },
	["goldBook"] = { ["chars"] = { ["Léona-Sanguino"] = { ["gold"] = 1 } } },
}
