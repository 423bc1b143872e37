QuillhavenDB = { ["farm"] = { ["sessions"] = { { ["started"] = 1700600000 } } } }
QuillhavenDB = "the last assignment wins"
