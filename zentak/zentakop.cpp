// zentakop.cpp - being written.
