// Certificates made at test time: a throwaway certificate authority (EC P-256) and server
// certificates it signs for given DNS names and IP addresses. Test code hands the authority's
// certificate to the code under test as its trust anchor.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tallyhand::fakes {

struct KeyPairPem {
  std::string certificate;
  std::string key;
};

class TestAuthority {
 public:
  explicit TestAuthority(const std::string& name = "Tallyhand test authority");
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const std::string& certificate_pem() const noexcept { return certificate_pem_; }
  // A server certificate valid for the names and addresses (subjectAltName DNS and IP).
  KeyPairPem issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string certificate_pem_;
};

}  // namespace tallyhand::fakes
