// korvel.exe starts without Winsock: ws2_32 is loaded at its first call (delay_loading.cmake),
// but Asio starts Winsock from a static object in every source that includes it, before main,
// and that call alone loaded the library (and what Wine's brings with it) at every start, the
// version's and the help's included, for a few milliseconds. Here the program's WSAStartup and
// WSACleanup (its import names wrapped at the link: --wrap=__imp_WSAStartup and
// --wrap=__imp_WSACleanup) load nothing: Winsock is started as the library is loaded, by the
// delayed loading's notification, before the call that loads it runs. Every call of a socket's
// goes through that loading, so none comes before the start; the start's count is never given
// back, as the process keeps its sockets until its end.

#include <winsock2.h>

#include <delayimp.h>

#include <cstring>

namespace {

int WSAAPI started_at_load(WORD version, LPWSADATA data) {
  std::memset(data, 0, sizeof *data);
  data->wVersion = version;
  data->wHighVersion = MAKEWORD(2, 2);
  return 0;
}

int WSAAPI kept_to_the_end() {
  return 0;
}

bool names_winsock(const char* library) {
  return library != nullptr && ::lstrcmpiA(library, "ws2_32.dll") == 0;
}

// Before the delayed loading loads ws2_32: the library from the system's folder alone, started.
FARPROC WINAPI on_delayed_load(unsigned note, PDelayLoadInfo info) {
  if (note != dliNotePreLoadLibrary || !names_winsock(info->szDll)) return nullptr;
  HMODULE winsock = ::LoadLibraryExW(L"ws2_32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (winsock == nullptr) return nullptr;
  using Startup = int(WSAAPI*)(WORD, LPWSADATA);
  const auto startup =
      reinterpret_cast<Startup>(reinterpret_cast<void*>(::GetProcAddress(winsock, "WSAStartup")));
  WSADATA data{};
  if (startup != nullptr) startup(MAKEWORD(2, 2), &data);
  return reinterpret_cast<FARPROC>(winsock);
}

}  // namespace

// The import slots the program's calls read once their names are wrapped.
extern "C" int(WSAAPI* const __wrap___imp_WSAStartup)(WORD, LPWSADATA) = &started_at_load;
extern "C" int(WSAAPI* const __wrap___imp_WSACleanup)() = &kept_to_the_end;
// The delayed loading's notification, which mingw-w64's loader helper reads (as delayimp.h
// declares it).
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = &on_delayed_load;
}
