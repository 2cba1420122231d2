#pragma once

#include <QString>

// A test program that includes PrivateNetwork.cpp runs in a network and mount
// namespace of its own (`unshare --net --mount`, with --map-root-user when not
// root): it starts itself again inside one before main. There the test world
// has only a loopback interface, a host table and resolver configuration of
// its own, and cannot reach or disturb the machine's network or files.

// Empty inside the private network; else why this program could not enter one.
QString privateNetworkProblem();

// Once per program, inside: brings the loopback interface up, bind-mounts the
// test's host table over /etc/hosts (the names below) and a resolver
// configuration over /etc/resolv.conf whose name server (a UDP listener on
// 127.0.0.1 port 53) never answers, waiting 20 s per query. Returns what
// failed, empty when all is ready.
QString preparePrivateNetwork();

// Names of the test's host table.
//   plain.test    127.0.0.1
//   dual.test     ::1 and 127.0.0.1
//   dead.test     127.0.0.2 and 127.0.0.3
//   localhost     127.0.0.1
// Any other name goes to the name server that never answers.
