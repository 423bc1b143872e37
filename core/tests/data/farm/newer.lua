QuillhavenDB = {
	["farm"] = {
		["v"] = 2,
		["sessions"] = {
			{
				["id"] = "s",
				["started"] = 1700000000,
			},
		},
	},
}
