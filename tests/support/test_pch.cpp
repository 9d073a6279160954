// Builds the test programs' shared precompiled header (support/test_pch.h).
