# Copies the web terminal's files from SRC (tools/lghost/web) into DEST:
# the page's own, and xterm.js with its style sheet from SRC/node_modules
# when npm has installed them there. Run as cmake -DSRC=... -DEST=... -P.
file(MAKE_DIRECTORY ${DEST})
foreach(f index.html page.js page.css)
  file(COPY_FILE ${SRC}/${f} ${DEST}/${f} ONLY_IF_DIFFERENT)
endforeach()
set(xterm ${SRC}/node_modules/@xterm/xterm)
set(from ${xterm}/lib/xterm.js ${xterm}/css/xterm.css)
set(to xterm.js xterm.css)
foreach(f IN ZIP_LISTS from to)
  if(EXISTS ${f_0})
    file(COPY_FILE ${f_0} ${DEST}/${f_1} ONLY_IF_DIFFERENT)
  else()
    message(WARNING "${f_0} is missing: run scripts/setup-debian.sh (npm ci in ${SRC}); "
                    "lg-host --web serves no terminal without it")
  endif()
endforeach()
