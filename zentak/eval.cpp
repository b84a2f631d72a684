// eval.cpp - being written.
