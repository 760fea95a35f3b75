/*
 * Starts or ends both compression streams together.
 */
#include "ftp/TransferCodecs.h"

LONG TransferCodecs::Begin(LONG mode, bool compressed, int level) {
    transferMode = mode;
    modeZ = compressed;
    error = 0;
    lines.Reset();
    if (!compressed) {
        // Streams left from an earlier compressed transfer are ended, so a plain one holds none.
        End();
        return 0;
    }
    error = inflater.Start();
    if (error == 0) error = deflater.Start(level);
    return error;
}

void TransferCodecs::End() {
    inflater.End();
    deflater.End();
}
