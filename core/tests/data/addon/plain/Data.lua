-- Quill Haven Data: lo escribe la app de Quill Haven. No lo edites: se reescribe solo.
QuillhavenCommunity = {
  v = 1,
  generated = 0,
  sharing = false,
  member = false,
  uploadedThrough = 0,
  week = "",
  total = 0,
  farms = {
  },
}
