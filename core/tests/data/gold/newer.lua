QuillhavenDB = {
	["goldBook"] = {
		["v"] = 2,
		["chars"] = {
			["a"] = {
				["name"] = "Ana",
			},
		},
	},
}
