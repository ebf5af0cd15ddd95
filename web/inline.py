# The page as one file: the module's JavaScript in place of the page's
# /*QUELVORN_MODULE*/ marker, and its wasm, in base64, in place of
# "/*QUELVORN_WASM*/" (the page compiles it once for all its runs).
#   python3 web/inline.py PAGE MODULE.js MODULE.wasm OUT
import base64
import sys

page_path, js_path, wasm_path, out_path = sys.argv[1:5]
page = open(page_path, encoding="utf-8").read()
js = open(js_path, encoding="utf-8").read()
wasm = base64.b64encode(open(wasm_path, "rb").read()).decode("ascii")
for marker in ("/*QUELVORN_MODULE*/", '"/*QUELVORN_WASM*/"'):
    if page.count(marker) != 1:
        sys.exit(f"{page_path}: the marker {marker} is not there once")
# A "</script" inside the module would end the page's script element.
page = page.replace("/*QUELVORN_MODULE*/", js.replace("</script", "<\\/script"))
page = page.replace('"/*QUELVORN_WASM*/"', '"' + wasm + '"')
open(out_path, "w", encoding="utf-8").write(page)
