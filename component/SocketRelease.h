// Deleting the objects the main object owns whose classes other subsystems build: the
// sockets (through their virtual destructors) and the multi-file job (one whose step is running
// is only marked, and the step frees it). Those subsystems define these functions with their
// classes; null is always accepted.
#pragma once

class CProxySocketSSL;
class CProxySocketSSH;
struct MultiFileJob;

void DeleteSocketObject(CProxySocketSSL* socket);
void DeleteSocketObject(CProxySocketSSH* socket);
void DeleteMultiFileJob(MultiFileJob* job);
