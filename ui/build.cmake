# Builds the page into OUT_DIR: index.html, logo.png and, under assets/, one
# script module and one style sheet named after a hash of their content, so the
# web view never serves a stale copy.
#   cmake -DSRC_DIR=<ui> -DOUT_DIR=<dist> -P build.cmake

if(NOT SRC_DIR OR NOT OUT_DIR)
  message(FATAL_ERROR "build.cmake needs SRC_DIR and OUT_DIR")
endif()

# The modules in dependency order; each one's imports are dropped and its
# exports become plain declarations of the one bundled module.
set(modules texts.js logic.js icons.js view.js bridge.js app.js main.js)

set(bundle "// Quill Haven page (built from ${modules})\n")
foreach(module IN LISTS modules)
  file(READ "${SRC_DIR}/${module}" text)
  string(REGEX REPLACE "(^|\n)import [^;]*;" "\\1" text "${text}")
  string(REGEX REPLACE "(^|\n)export " "\\1" text "${text}")
  if(text MATCHES "(^|\n)(import|export)[ {]")
    message(FATAL_ERROR "${module}: an import or export is left after bundling")
  endif()
  string(APPEND bundle "\n// ${module}\n${text}")
endforeach()
file(READ "${SRC_DIR}/style.css" style)

string(SHA256 script_hash "${bundle}")
string(SUBSTRING "${script_hash}" 0 10 script_hash)
string(SHA256 style_hash "${style}")
string(SUBSTRING "${style_hash}" 0 10 style_hash)
set(script_name "assets/index-${script_hash}.js")
set(style_name "assets/index-${style_hash}.css")

file(READ "${SRC_DIR}/index.html" html)
foreach(pair "src=\"main.js\"|src=\"${script_name}\"" "href=\"style.css\"|href=\"${style_name}\"")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(FIND "${html}" "${from}" at)
  if(at LESS 0)
    message(FATAL_ERROR "index.html: ${from} not found")
  endif()
  string(REPLACE "${from}" "${to}" html "${html}")
endforeach()

# Old hashed files go, so the folder holds exactly one of each.
file(REMOVE_RECURSE "${OUT_DIR}/assets")
file(MAKE_DIRECTORY "${OUT_DIR}/assets")
file(WRITE "${OUT_DIR}/${script_name}" "${bundle}")
file(WRITE "${OUT_DIR}/${style_name}" "${style}")
file(WRITE "${OUT_DIR}/index.html" "${html}")
file(COPY "${SRC_DIR}/logo.png" DESTINATION "${OUT_DIR}")

# A resource list for embedding the page with Qt's rcc, paths relative to OUT_DIR.
file(WRITE "${OUT_DIR}/../ui.qrc"
  "<RCC>\n  <qresource prefix=\"/ui\">\n"
  "    <file alias=\"index.html\">dist/index.html</file>\n"
  "    <file alias=\"logo.png\">dist/logo.png</file>\n"
  "    <file alias=\"${script_name}\">dist/${script_name}</file>\n"
  "    <file alias=\"${style_name}\">dist/${style_name}</file>\n"
  "  </qresource>\n</RCC>\n")
