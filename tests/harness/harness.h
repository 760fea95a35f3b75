#pragma once

// Real servers on loopback for tests: every peer the harness can start.
#include "tests/harness/ftp_proxy.h"
#include "tests/harness/ftp_server.h"
#include "tests/harness/paramiko_sftp.h"
#include "tests/harness/peer.h"
#include "tests/harness/process.h"
#include "tests/harness/pyftpd_server.h"
#include "tests/harness/rate_relay.h"
#include "tests/harness/scripted_ftp_server.h"
#include "tests/harness/ssh_server.h"
#include "tests/harness/temp_dir.h"
#include "tests/harness/test_ca.h"
#include "tests/harness/tls_peer.h"
