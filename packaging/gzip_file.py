#!/usr/bin/env python3
"""gzip_file.py IN OUT.gz: compresses IN at the highest level without a name
or time stamp, as Debian wants its documentation, so that the same file gives
the same bytes."""
import gzip
import sys

with open(sys.argv[1], "rb") as source, open(sys.argv[2], "wb") as raw, \
        gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as packed:
    packed.write(source.read())
