# The README for share/doc/kova (cmake -P, IN and OUT given): its links to
# docs/NAME lead to NAME beside it, and LICENSE to the copyright file, which
# holds the license there.
file(READ "${IN}" text)
string(REPLACE "](docs/" "](" text "${text}")
string(REPLACE "](LICENSE)" "](copyright)" text "${text}")
file(WRITE "${OUT}" "${text}")
