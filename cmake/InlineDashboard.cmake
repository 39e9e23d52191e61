# Builds the dashboard's single index.html from its sources (cmake -P).
#
#   cmake -DUI_DIR=<ui sources> -DOUT=<index.html> -P InlineDashboard.cmake
#
# The template UI_DIR/index.html holds three markers, each alone on its line:
#   <!-- @csp -->                 the Content-Security-Policy meta element
#   <!-- @style a.css b.css -->   the style sheets, joined in this order
#   <!-- @script main.js -->      the entry module and, before it, every module
#                                 it imports (depth first, each once)
# The server sends every file but index.html and images as octet-stream, so the
# page must carry its styles and scripts inline. Modules are joined into one
# module script, each in its own function scope (see vk_add_module). The policy
# allows exactly the inline script and style sheet by their SHA-256 hashes.
cmake_minimum_required(VERSION 3.25)

if(NOT UI_DIR OR NOT OUT)
  message(FATAL_ERROR "InlineDashboard: UI_DIR and OUT are required")
endif()

set(VK_B64 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")

# Base64 of the bytes written as hexadecimal in `hex`.
function(vk_hex_to_base64 hex out_var)
  string(LENGTH "${hex}" n)
  set(out "")
  set(i 0)
  while(i LESS n)
    math(EXPR left "${n} - ${i}")
    if(left GREATER_EQUAL 6)
      set(take 6)
    else()
      set(take ${left})
    endif()
    string(SUBSTRING "${hex}" ${i} ${take} chunk)
    math(EXPR v "0x${chunk}")
    # Pad the group to 24 bits; missing bytes become "=".
    if(take EQUAL 2)
      math(EXPR v "${v} << 16")
      set(chars 2)
    elseif(take EQUAL 4)
      math(EXPR v "${v} << 8")
      set(chars 3)
    else()
      set(chars 4)
    endif()
    foreach(shift 18 12 6 0)
      if(chars GREATER 0)
        math(EXPR idx "(${v} >> ${shift}) & 63")
        string(SUBSTRING "${VK_B64}" ${idx} 1 c)
        string(APPEND out "${c}")
        math(EXPR chars "${chars} - 1")
      else()
        string(APPEND out "=")
      endif()
    endforeach()
    math(EXPR i "${i} + ${take}")
  endwhile()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(vk_csp_hash text out_var)
  string(SHA256 hex "${text}")
  vk_hex_to_base64("${hex}" b64)
  set(${out_var} "'sha256-${b64}'" PARENT_SCOPE)
endfunction()

# Appends module `rel` (path relative to UI_DIR) and, first, the modules it
# imports. Each module becomes a function scope returning its exports:
#   const __vk_crawls = (() => { …body…; return { a, b }; })();
# and `import { a, b } from "./crawls.js";` becomes `const { a, b } = __vk_crawls;`.
# `import "./x.js";` runs x first for its effects. Modules run in dependency
# order, as ES modules would; import cycles are not supported.
set_property(GLOBAL PROPERTY VK_SEEN "")
set_property(GLOBAL PROPERTY VK_BUNDLE "")
function(vk_module_var file out_var)
  get_filename_component(name "${file}" NAME_WE)
  set(${out_var} "__vk_${name}" PARENT_SCOPE)
endfunction()

function(vk_add_module rel)
  get_property(seen GLOBAL PROPERTY VK_SEEN)
  if("${rel}" IN_LIST seen)
    return()
  endif()
  list(APPEND seen "${rel}")
  set_property(GLOBAL PROPERTY VK_SEEN "${seen}")
  if(NOT EXISTS "${UI_DIR}/${rel}")
    message(FATAL_ERROR "InlineDashboard: missing module ${rel}")
  endif()
  file(READ "${UI_DIR}/${rel}" src)
  set(src "\n${src}")
  get_filename_component(dir "${rel}" DIRECTORY)
  set(prefix "")
  if(dir)
    set(prefix "${dir}/")
  endif()
  # (Matches stop before the ";": it would split the CMake list.)
  string(REGEX MATCHALL "\nimport {[^}\n]*} from \"\\./[A-Za-z0-9_]+\\.js\"" imports "${src}")
  set(body "${src}")
  foreach(line IN LISTS imports)
    string(REGEX REPLACE ".* from \"\\./([A-Za-z0-9_]+\\.js)\"" "\\1" dep "${line}")
    string(REGEX REPLACE "^\nimport ({[^}]*}) from.*" "\\1" names "${line}")
    string(REPLACE " as " ": " names "${names}")  # { a as b } → { a: b }
    vk_add_module("${prefix}${dep}")
    vk_module_var("${dep}" dep_var)
    string(REPLACE "${line}" "\nconst ${names} = ${dep_var}" body "${body}")
  endforeach()
  # `import "./x.js";`: a module run for its effects (a tab that registers itself).
  string(REGEX MATCHALL "\nimport \"\\./[A-Za-z0-9_]+\\.js\"" side_imports "${body}")
  foreach(line IN LISTS side_imports)
    string(REGEX REPLACE ".*\"\\./([A-Za-z0-9_]+\\.js)\"" "\\1" dep "${line}")
    vk_add_module("${prefix}${dep}")
    vk_module_var("${dep}" dep_var)
    string(REPLACE "${line}" "\nvoid ${dep_var}" body "${body}")
  endforeach()
  string(REGEX MATCHALL "\nexport (async function|function|const|let|class) [A-Za-z0-9_$]+" exports
         "${body}")
  set(names "")
  foreach(e IN LISTS exports)
    string(REGEX REPLACE ".* ([A-Za-z0-9_$]+)$" "\\1" n "${e}")
    list(APPEND names "${n}")
  endforeach()
  list(JOIN names ", " export_list)
  string(REGEX REPLACE "\nexport (async function|function|const|let|class) " "\n\\1 " body "${body}")
  if(body MATCHES "\n(import|export)[ {*]")
    message(FATAL_ERROR "InlineDashboard: ${rel}: only one-line `import { a, b } from \"./x.js\";` "
                        "and `export function|const|let|class` are supported")
  endif()
  string(TOLOWER "${body}" lower)
  if(lower MATCHES "</script" OR lower MATCHES "<!--")
    message(FATAL_ERROR "InlineDashboard: ${rel} contains </script or <!-- (write it split)")
  endif()
  vk_module_var("${rel}" var)
  get_property(bundle GLOBAL PROPERTY VK_BUNDLE)
  string(APPEND bundle "// ---- ${rel}\nconst ${var} = (() => {${body}\nreturn { ${export_list} };\n})();\n")
  set_property(GLOBAL PROPERTY VK_BUNDLE "${bundle}")
endfunction()

file(READ "${UI_DIR}/index.html" page)

# Style sheets.
string(REGEX MATCH "<!-- @style ([^>]*) -->" style_marker "${page}")
if(NOT style_marker)
  message(FATAL_ERROR "InlineDashboard: no @style marker")
endif()
string(REGEX REPLACE " +" ";" style_files "${CMAKE_MATCH_1}")
set(css "\n")
foreach(f IN LISTS style_files)
  file(READ "${UI_DIR}/${f}" part)
  string(TOLOWER "${part}" lower)
  if(lower MATCHES "</style")
    message(FATAL_ERROR "InlineDashboard: ${f} contains </style")
  endif()
  string(APPEND css "/* ---- ${f} */\n${part}")
endforeach()

# Script modules.
string(REGEX MATCH "<!-- @script ([^ >]+) -->" script_marker "${page}")
if(NOT script_marker)
  message(FATAL_ERROR "InlineDashboard: no @script marker")
endif()
vk_add_module("${CMAKE_MATCH_1}")
get_property(js GLOBAL PROPERTY VK_BUNDLE)
set(js "\n${js}")

vk_csp_hash("${js}" script_hash)
vk_csp_hash("${css}" style_hash)
string(CONCAT csp "default-src 'none'; script-src ${script_hash}; style-src ${style_hash}; "
       "img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'")

string(REPLACE "<!-- @csp -->"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"${csp}\">" page "${page}")
string(REPLACE "${style_marker}" "<style>${css}</style>" page "${page}")
string(REPLACE "${script_marker}" "<script type=\"module\">${js}</script>" page "${page}")

# Write only when changed, so that nothing downstream rebuilds needlessly.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL page)
  file(WRITE "${OUT}" "${page}")
endif()
