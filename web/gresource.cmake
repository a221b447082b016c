# Writes the GResource description of the built bundle (every file below
# DIST, compressed) and of the two application icons.
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/lorvo/desktop/web\">\n")
foreach(f ${files})
  string(APPEND xml "    <file compressed=\"true\">${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n  <gresource prefix=\"/com/lorvo/desktop/icons\">\n")
foreach(icon lorvo.png lorvo-ember.png)
  string(APPEND xml "    <file alias=\"${icon}\">${ICON_DIR}/${icon}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${OUT} "${xml}")
