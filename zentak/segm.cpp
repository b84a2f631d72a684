// segm.cpp - being written.
