// Linux has no Winsock to start: the deferred start is the Windows program's alone
// (deferred_winsock_windows.cpp), and no Linux program links it.
