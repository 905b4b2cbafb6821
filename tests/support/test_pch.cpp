// The source of the tests' precompiled header (GoogleTest, GoogleMock, the
// test support); holds no code of its own.
