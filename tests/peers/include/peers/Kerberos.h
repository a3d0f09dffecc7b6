#pragma once

#include "peers/Process.h"
#include "peers/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace peers {

// A throwaway Kerberos realm: its own database, a KDC on a free loopback port (TCP and UDP)
// and configuration files in a private temp dir; the system's krb5.conf is never read.
// Principals: kUser with kPassword, and the service HTTP/localhost, whose keys are in
// Keytab() (readable by the web server's user, www-data when root). After construction
// CredentialCache() holds a ticket of kUser.
class Kerberos {
public:
    static constexpr const char* kRealm = "TOLVARN.TEST";
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "secret";
    static constexpr const char* kServiceHost = "localhost";

    Kerberos();
    ~Kerberos();
    Kerberos(const Kerberos&) = delete;
    Kerberos& operator=(const Kerberos&) = delete;

    bool Ok() const { return m_error.empty(); }
    std::string Error() const { return m_error; }
    pid_t Pid() const;

    int KdcPort() const { return m_kdcPort; }
    std::string ConfigPath() const;      // krb5.conf
    std::string KdcProfilePath() const;  // kdc.conf
    std::string Keytab() const;
    std::string CredentialCache() const;  // "FILE:" + path

    // KRB5_CONFIG, KRB5_KDC_PROFILE and KRB5CCNAME: what a client needs to use the ticket.
    peers::Environment Environment() const;
    // KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5_KTNAME and KRB5RCACHETYPE=none: what a service needs
    // to accept tickets for HTTP/localhost.
    peers::Environment ServiceEnvironment() const;

    // Gets a fresh ticket for user into a credential cache (path given, or CredentialCache()).
    bool Kinit(const std::string& user, const std::string& password, const std::string& cache = {});

private:
    bool Kinit(
        const std::string& user, const std::string& password, const std::string& cache, std::string& error) const;
    bool Admin(const std::string& query);
    bool RunTool(const std::vector<std::string>& argv, const peers::Environment& extra, std::string& error) const;

    TempDir m_dir;
    int m_kdcPort = -1;
    std::unique_ptr<Process> m_kdc;
    std::string m_error;
};

}  // namespace peers
