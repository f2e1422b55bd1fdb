// The shared library's own unit: everything it exports comes from the
// subsystem libraries linked into it whole.
