# Links the system's programs into the plugins folder at the paths the program uses.
set(links
  "ffmpeg/ffmpeg=/usr/bin/ffmpeg"
  "ffmpeg/ffprobe=/usr/bin/ffprobe"
  "book/ebook-convert=/usr/bin/ebook-convert"
  "book/ebook-meta=/usr/bin/ebook-meta"
  "poppler/pdfinfo=/usr/bin/pdfinfo"
  "poppler/pdftoppm=/usr/bin/pdftoppm"
  "qpdf/qpdf=/usr/bin/qpdf"
  "exiftool/exiftool=/usr/bin/exiftool")
foreach(entry ${links})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 rel)
  list(GET parts 1 target)
  get_filename_component(dir "${OUT}/${rel}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(CREATE_LINK "${target}" "${OUT}/${rel}" SYMBOLIC)
endforeach()
file(COPY "${SRC}/scripts/magick" DESTINATION "${OUT}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(MAKE_DIRECTORY "${OUT}/magick-config")
configure_file("${SRC}/scripts/magick-policy.xml" "${OUT}/magick-config/policy.xml" COPYONLY)
