# Embeds the issue descriptions of the dashboard (the JSON object of
# `export const ISSUE_HELP = {…};` in IN) in a C++ source (OUT), so that the
# reports the server writes alone describe the issues as the dashboard does.
#
#   cmake -DIN=<issue_help.js> -DOUT=<issue_help_data.cpp> -P EmbedIssueHelp.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT IN OR NOT OUT)
  message(FATAL_ERROR "EmbedIssueHelp: IN and OUT are required")
endif()
file(READ "${IN}" src)
string(FIND "${src}" "export const ISSUE_HELP = " start)
string(FIND "${src}" "};" end REVERSE)
if(start EQUAL -1 OR end EQUAL -1 OR end LESS start)
  message(FATAL_ERROR "EmbedIssueHelp: ${IN} has no `export const ISSUE_HELP = {…};`")
endif()
math(EXPR start "${start} + 26")
math(EXPR length "${end} + 1 - ${start}")
string(SUBSTRING "${src}" ${start} ${length} object)
if(object MATCHES "\\)vk_issue_help\"")
  message(FATAL_ERROR "EmbedIssueHelp: the texts hold the literal's delimiter")
endif()
set(text "// Generated from ${IN} by cmake/EmbedIssueHelp.cmake: do not edit.
namespace vellumkit::report {
extern const char* const ISSUE_HELP_JSON;
const char* const ISSUE_HELP_JSON = R\"vk_issue_help(${object})vk_issue_help\";
}  // namespace vellumkit::report
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
