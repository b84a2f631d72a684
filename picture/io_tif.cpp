// io_tif.cpp - being written.
