#pragma once

#include "peers/ChildProcess.h"
#include "peers/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace peers {

// What the link does to every packet: a delay each way (the round trip is twice it) and a
// share dropped at random each way.
struct LinkShape {
    int oneWayDelayMs = 0;
    int lossPerMille = 0;
};

// A server's and a client's network namespace joined by a delay line: each end's eth0 is a
// veth into a bridge of a third namespace, and the two bridges are joined through two tap
// devices by a hub (vde_switch) and wirefilter, which delays each frame. Loss is an
// nftables rule in each end. The addresses are private and exist only inside the ends; no
// device or route reaches the host's own network. The destructor removes the namespaces
// and ends the programs; links that a killed process left behind are removed by the next
// one made.
class EmulatedLink {
public:
    explicit EmulatedLink(LinkShape shape);
    ~EmulatedLink();
    EmulatedLink(const EmulatedLink&) = delete;
    EmulatedLink& operator=(const EmulatedLink&) = delete;

    // Why no link can be made here (not root, a program missing); empty when one can.
    static std::string Unavailable();

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }

    static constexpr const char* kServerAddress = "10.77.0.1";
    static constexpr const char* kClientAddress = "10.77.0.2";

    const std::string& ServerNamespace() const { return m_server; }
    const std::string& ClientNamespace() const { return m_client; }
    // argv, run in the end's namespace (through `ip netns exec`, which execs it in place).
    std::vector<std::string> InServer(const std::vector<std::string>& argv) const;
    std::vector<std::string> InClient(const std::vector<std::string>& argv) const;

    // Replaces the loss of both directions; false with Error() set on failure.
    bool SetLoss(int perMille);

    // Unmounts the namespaces of every live link, for a signal handler: only system calls
    // that are safe there. The kernel frees each namespace and its devices once the last
    // process in it has ended.
    static void ForgetAllNamespaces();

private:
    bool Build(const LinkShape& shape);
    bool StartDelayLine(int oneWayDelayMs);
    bool WaitForPath();
    void Fail(std::string error);

    TempDir m_dir;
    std::string m_server;
    std::string m_client;
    std::string m_middle;
    int m_slot = -1;  // in the registry ForgetAllNamespaces reads
    int m_consoleWriter = -1;
    std::unique_ptr<ChildProcess> m_switch;
    std::unique_ptr<ChildProcess> m_filter;
    std::string m_error;
};

}  // namespace peers
