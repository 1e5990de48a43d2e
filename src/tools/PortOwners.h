#pragma once

#include "tools/LocalProcesses.h"

#include <QCoroTask>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <stop_token>
#include <unordered_map>
#include <vector>

namespace Velkaris::Demo::Tools {

// The processes using a local TCP or UDP port: the kernel's socket tables (/proc/net/tcp, tcp6,
// udp, udp6) joined with one pass over /proc/*/fd that maps socket inodes to processes. An
// owner is ended only after the table was read again and still shows it on that binding.
namespace PortOwners {

struct Endpoint
{
    // "127.0.0.1", "::", "fe80::1%2" (an IPv6 scope only when the table has one: never here)
    QString Address;
    int Port = 0;
    bool V6 = false;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
    // "0.0.0.0:8080", "[::]:8080"
    QString ToString() const;
};

struct Binding
{
    QString Protocol; // "TCP" or "UDP"
    Endpoint Local;
    QString State;    // netstat's word for a TCP state ("LISTENING"); empty for UDP
    pid_t Pid = 0;    // 0: a socket whose owner this user cannot see

    friend bool operator==(const Binding&, const Binding&) = default;
    QString ToString() const;
};

struct Match
{
    Binding Bound;
    LocalProcesses::Owner Owner;

    friend bool operator==(const Match&, const Match&) = default;
    QString ToString() const;
};

inline const QString TimedOutText = QStringLiteral("Истекло время ожидания списка портов.");
inline const QString GoneText = QStringLiteral("Процесс больше не использует этот порт. Повторите поиск.");
inline const QString NotStoppedText = QStringLiteral("Процесс изменился, уже завершился или недоступен для завершения.");

// Socket inode -> the processes holding it open.
using SocketOwnerMap = std::unordered_map<std::uint64_t, std::vector<pid_t>>;
SocketOwnerMap ScanSocketOwners(std::stop_token token = {});

// One kernel table ("TCP" or "UDP", IPv4 or IPv6 text) parsed for the local port: one binding
// per owning process of each matching socket (pid 0 when none is seen). Lines that do not
// follow the columns are skipped.
std::vector<Binding> ParseTable(const QString& protocol, const QByteArray& table, int port, const SocketOwnerMap& owners);
// Duplicates dropped (first kept), then TCP before UDP, then by pid, stable.
std::vector<Binding> Order(std::vector<Binding> bindings);

// The bindings of the port, from all four tables. A port outside 1..65535 is an argument error;
// longer than 8 s is a time-out error.
std::vector<Binding> Read(int port, std::stop_token token);
// The bindings with their described owners (one description per process).
std::vector<Match> Find(int port, std::stop_token token);
// Reads the table again; ends the owner (waiting up to 5 s) only while it still holds that
// binding.
void Stop(const Match& match, std::stop_token token);

QCoro::Task<std::vector<Match>> FindAsync(int port, std::stop_token token);
QCoro::Task<> StopAsync(Match match, std::stop_token token);

} // namespace PortOwners
} // namespace Velkaris::Demo::Tools
