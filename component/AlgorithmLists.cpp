/*
 * Builds the default cipher and MAC offers as comma-joined names. An SSH client's list is in order
 * of preference, so moving a name can change what gets negotiated.
 */
#include "component/AlgorithmLists.h"

namespace {

constexpr const char* kRijndaelAlias = "rijndael-cbc@lysator.liu.se";

}  // namespace

std::string DefaultEncryptionList(LONG encryption) {
    switch (encryption) {
        // Values 1 and 2 share one answer, so asking for single DES offers triple DES.
        case 1:  // encDES
        case 2:  // enc3DES
            return "3des-cbc";
        case 3:  // encAES
            return std::string(
                       "aes192-ctr,aes192-cbc,aes128-ctr,aes128-cbc,aes256-ctr,aes256-cbc,"
                       "rijndael128-cbc,rijndael192-cbc,rijndael256-cbc,") +
                   kRijndaelAlias;
        case 4:  // encBLOWFISH
            return "blowfish-cbc";
        // Any other value, 0 included, offers every cipher named in the cases above.
        default:
            return std::string(
                       "aes128-ctr,aes128-cbc,3des-cbc,blowfish-cbc,aes192-ctr,aes192-cbc,"
                       "aes256-ctr,aes256-cbc,rijndael128-cbc,rijndael192-cbc,"
                       "rijndael256-cbc,") +
                   kRijndaelAlias;
    }
}

std::string DefaultHMacList(bool fipsModeActive) {
    if (fipsModeActive) return "hmac-sha2-256,hmac-sha2-512,hmac-sha1,hmac-sha1-96";
    return "hmac-sha2-256,hmac-sha2-512,hmac-sha1,hmac-sha1-96,hmac-md5";
}
