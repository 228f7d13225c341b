/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Runs a program with socket() refused (EAFNOSUPPORT) for every address family but the
 * ones named, as a systemd unit's RestrictAddressFamilies= does, for the unit's test.
 *
 *   restrict-families AF_UNIX AF_INET ... -- PROGRAM [ARG...]
 */
#include <errno.h>
#include <seccomp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Turns the family names before "--" into a seccomp filter, loads it into this process and then
   execs the program, which inherits it. The table maps names to numbers, main() marks those in an
   array, and each number left unmarked becomes a refusal rule. Other system calls stay allowed. */
static const struct {
    const char *name;
    int family;
} families[] = {
    {"AF_UNIX", AF_UNIX},           {"AF_LOCAL", AF_LOCAL},     {"AF_INET", AF_INET},
    {"AF_INET6", AF_INET6},         {"AF_NETLINK", AF_NETLINK}, {"AF_PACKET", AF_PACKET},
    {"AF_BLUETOOTH", AF_BLUETOOTH}, {"AF_CAN", AF_CAN},         {"AF_ALG", AF_ALG},
    {"AF_VSOCK", AF_VSOCK},
};

static int family_of(const char *name)
{
    for (size_t i = 0; i < sizeof families / sizeof families[0]; i++) {
        if (!strcmp(families[i].name, name))
            return families[i].family;
    }
    return -1;
}

int main(int argc, char **argv)
{
    int allowed[AF_MAX] = {0};
    int i = 1;
    /* Leaves i on the "--", so the program's name is argv[i + 1]. */
    for (; i < argc && strcmp(argv[i], "--"); i++) {
        const int f = family_of(argv[i]);
        if (f < 0) {
            fprintf(stderr, "restrict-families: unknown address family %s\n", argv[i]);
            return 2;
        }
        allowed[f] = 1;
    }
    /* True both without a "--" (i == argc) and with nothing after it (i + 1 == argc). */
    if (i + 1 >= argc) {
        fprintf(stderr, "usage: restrict-families FAMILY... -- PROGRAM [ARG...]\n");
        return 2;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) {
        fprintf(stderr, "restrict-families: seccomp_init failed\n");
        return 1;
    }
    int rc = 0;
    /* Rules on one system call are alternatives, so each refused family gets its own equality
       test; "not equal" rules for two allowed families would refuse both. */
    for (int f = 0; f < AF_MAX && rc == 0; f++) {
        if (!allowed[f])
            rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                                  SCMP_A0(SCMP_CMP_EQ, (scmp_datum_t)f));
    }
    /* Numbers from AF_MAX up have no slot in the array, so one comparison refuses them all. */
    if (rc == 0)
        rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1,
                              SCMP_A0(SCMP_CMP_GE, (scmp_datum_t)AF_MAX));
    if (rc == 0)
        rc = seccomp_load(filter);
    /* Frees only the library's copy; a loaded filter stays in the kernel. */
    seccomp_release(filter);
    if (rc != 0) {
        /* libseccomp returns negated errno values, hence the sign change. */
        fprintf(stderr, "restrict-families: cannot install the filter: %s\n", strerror(-rc));
        return 1;
    }
    /* Returns only on failure. */
    execvp(argv[i + 1], argv + i + 1);
    fprintf(stderr, "restrict-families: cannot run %s: %s\n", argv[i + 1], strerror(errno));
    return 127;
}
