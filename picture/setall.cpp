// setall.cpp - being written.
