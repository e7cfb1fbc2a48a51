// trusted_root.exe add|remove CERT.der: puts the certificate into this account's ROOT store (the
// one an HTTPS server is trusted through, as the system reads it), or takes it out again. Status 0
// when done; otherwise one line on standard error with the system's error number and status 1, or
// status 2 for a wrong use.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Bounded: a test certificate is a few hundred bytes.
constexpr std::size_t kMaxCertificate = 64 * 1024;

bool read_file(const wchar_t* path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !out.empty() && out.size() <= kMaxCertificate;
}

struct StoreCloser {
  void operator()(void* store) const { ::CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
struct ContextFreer {
  void operator()(const CERT_CONTEXT* context) const { ::CertFreeCertificateContext(context); }
};

int failed(const char* what) {
  std::fprintf(stderr, "%s failed: error %lu\n", what, ::GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool add = argc == 3 && std::wstring(argv[1]) == L"add";
  const bool remove = argc == 3 && std::wstring(argv[1]) == L"remove";
  if (!add && !remove) {
    std::fputs("usage: trusted_root.exe add|remove CERT.der\n", stderr);
    return 2;
  }
  std::vector<unsigned char> der;
  if (!read_file(argv[2], der)) {
    std::fputs("cannot read the certificate\n", stderr);
    return 1;
  }
  const std::unique_ptr<void, StoreCloser> store(
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT"));
  if (!store) return failed("CertOpenStore ROOT");
  if (add) {
    if (!::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                            static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
      return failed("CertAddEncodedCertificateToStore");
    }
    return 0;
  }
  const std::unique_ptr<const CERT_CONTEXT, ContextFreer> wanted(::CertCreateCertificateContext(
      X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
  if (!wanted) return failed("CertCreateCertificateContext");
  const CERT_CONTEXT* found = ::CertFindCertificateInStore(
      store.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted.get(), nullptr);
  if (!found) return failed("CertFindCertificateInStore");
  // CertDeleteCertificateFromStore frees the context it is given, whether or not it succeeds.
  if (!::CertDeleteCertificateFromStore(found)) return failed("CertDeleteCertificateFromStore");
  return 0;
}
