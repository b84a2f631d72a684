// recgray.cpp - being written.
