// Holds the precompiled test header that every test program reuses.
