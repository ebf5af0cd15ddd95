# The page as one file: the module (emscripten's JavaScript with the wasm
# inside) put in place of the page's /*QUELVORN_MODULE*/ marker.
#   cmake -DPAGE=web/quelvorn.html -DMODULE=quelvorn.js -DOUT=quelvorn.html -P web/inline.cmake
file(READ "${PAGE}" page)
file(READ "${MODULE}" module)
string(FIND "${page}" "/*QUELVORN_MODULE*/" at)
if(at LESS 0)
  message(FATAL_ERROR "${PAGE} has no /*QUELVORN_MODULE*/ marker")
endif()
# A "</script" inside the module would end the page's script element.
string(REPLACE "</script" "<\\/script" module "${module}")
string(REPLACE "/*QUELVORN_MODULE*/" "${module}" page "${page}")
file(WRITE "${OUT}" "${page}")
