#!/bin/sh
# Doxygen input filter for the public headers: their comments are plain C
# comments; the one above a declaration becomes its documentation and the one
# after a structure member (on its line) that member's. Section rulers
# ("/* ---- name -- */") stay plain comments.
exec sed -e '/^[[:space:]]*\/\* --/b' \
         -e 's#^\([[:space:]]*\)/\* #\1/** #' \
         -e 's#\([;,][[:space:]]*\)/\* #\1/**< #' "$1"
