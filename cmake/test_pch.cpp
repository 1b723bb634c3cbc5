// The source of the precompiled GoogleTest headers that every test file
// of the build includes (tolvex_tests in cmake/tolvex.cmake).
