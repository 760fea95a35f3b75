// The entries of the OpenSSL function table as X-macros, so that the table, its binding by name
// and its tests are all made from one list.
//   ZEV_OSSL_ENTRY(library, name)            a function OpenSSL 3 exports under that name
//   ZEV_OSSL_STANDIN(library, name, type)    a name gone in OpenSSL 3, served by a small stand-in
//   ZEV_OSSL_ABSENT(library, name, type)     a name gone in OpenSSL 3 with nothing behind it
#pragma once

// The entry points of the crypto library, in the table's order.
#define ZEV_OPENSSL_CRYPTO_ENTRIES \
    ZEV_OSSL_ENTRY(Crypto, AES_cbc_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, AES_ecb_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, AES_set_decrypt_key) \
    ZEV_OSSL_ENTRY(Crypto, AES_set_encrypt_key) \
    ZEV_OSSL_ENTRY(Crypto, ASN1_STRING_free) \
    ZEV_OSSL_ENTRY(Crypto, BF_cbc_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, BF_ecb_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, BF_set_key) \
    ZEV_OSSL_ENTRY(Crypto, BIO_ctrl) \
    ZEV_OSSL_ENTRY(Crypto, BIO_f_base64) \
    ZEV_OSSL_ENTRY(Crypto, BIO_free) \
    ZEV_OSSL_ENTRY(Crypto, BIO_free_all) \
    ZEV_OSSL_ENTRY(Crypto, BIO_new) \
    ZEV_OSSL_ENTRY(Crypto, BIO_new_mem_buf) \
    ZEV_OSSL_ENTRY(Crypto, BIO_push) \
    ZEV_OSSL_ENTRY(Crypto, BIO_read) \
    ZEV_OSSL_ENTRY(Crypto, BIO_s_mem) \
    ZEV_OSSL_ENTRY(Crypto, BIO_set_flags) \
    ZEV_OSSL_ENTRY(Crypto, BIO_write) \
    ZEV_OSSL_ENTRY(Crypto, BN_CTX_free) \
    ZEV_OSSL_ENTRY(Crypto, BN_CTX_new) \
    ZEV_OSSL_ENTRY(Crypto, BN_add_word) \
    ZEV_OSSL_ENTRY(Crypto, BN_bin2bn) \
    ZEV_OSSL_ENTRY(Crypto, BN_bn2bin) \
    ZEV_OSSL_ENTRY(Crypto, BN_clear_free) \
    ZEV_OSSL_ENTRY(Crypto, BN_cmp) \
    ZEV_OSSL_ENTRY(Crypto, BN_div) \
    ZEV_OSSL_ENTRY(Crypto, BN_free) \
    ZEV_OSSL_ENTRY(Crypto, BN_hex2bn) \
    ZEV_OSSL_ENTRY(Crypto, BN_is_bit_set) \
    ZEV_OSSL_ENTRY(Crypto, BN_lshift) \
    ZEV_OSSL_ENTRY(Crypto, BN_new) \
    ZEV_OSSL_ENTRY(Crypto, BN_num_bits) \
    ZEV_OSSL_ENTRY(Crypto, BN_rand) \
    ZEV_OSSL_ENTRY(Crypto, BN_set_word) \
    ZEV_OSSL_ENTRY(Crypto, BN_sub) \
    ZEV_OSSL_ENTRY(Crypto, BN_value_one) \
    ZEV_OSSL_ENTRY(Crypto, CAST_cbc_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, CAST_decrypt) \
    ZEV_OSSL_ENTRY(Crypto, CAST_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, CAST_set_key) \
    ZEV_OSSL_ENTRY(Crypto, DES_crypt) \
    ZEV_OSSL_ENTRY(Crypto, DES_ecb_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, DES_ede3_cbc_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, DES_ncbc_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, DES_set_key) \
    ZEV_OSSL_ENTRY(Crypto, DES_set_key_unchecked) \
    ZEV_OSSL_ENTRY(Crypto, DES_set_odd_parity) \
    ZEV_OSSL_ENTRY(Crypto, DH_compute_key) \
    ZEV_OSSL_ENTRY(Crypto, DH_free) \
    ZEV_OSSL_ENTRY(Crypto, DH_generate_key) \
    ZEV_OSSL_ENTRY(Crypto, DH_new) \
    ZEV_OSSL_ENTRY(Crypto, DH_size) \
    ZEV_OSSL_ENTRY(Crypto, DSA_SIG_free) \
    ZEV_OSSL_ENTRY(Crypto, DSA_SIG_new) \
    ZEV_OSSL_ENTRY(Crypto, DSA_do_sign) \
    ZEV_OSSL_ENTRY(Crypto, DSA_do_verify) \
    ZEV_OSSL_ENTRY(Crypto, DSA_free) \
    ZEV_OSSL_ENTRY(Crypto, DSA_new) \
    ZEV_OSSL_ENTRY(Crypto, DSA_sign) \
    ZEV_OSSL_ENTRY(Crypto, DSA_size) \
    ZEV_OSSL_ENTRY(Crypto, DSA_verify) \
    ZEV_OSSL_ENTRY(Crypto, ERR_error_string) \
    ZEV_OSSL_ENTRY(Crypto, EVP_DigestFinal) \
    ZEV_OSSL_ENTRY(Crypto, EVP_DigestInit) \
    ZEV_OSSL_ENTRY(Crypto, EVP_DigestInit_ex) \
    ZEV_OSSL_ENTRY(Crypto, EVP_DigestUpdate) \
    ZEV_OSSL_STANDIN(Crypto, EVP_MD_CTX_create, EVP_MD_CTX* (*)()) \
    ZEV_OSSL_STANDIN(Crypto, EVP_MD_CTX_destroy, void (*)(EVP_MD_CTX*)) \
    ZEV_OSSL_ENTRY(Crypto, EVP_PKEY_free) \
    ZEV_OSSL_ENTRY(Crypto, EVP_add_digest) \
    ZEV_OSSL_ENTRY(Crypto, EVP_md5) \
    ZEV_OSSL_ENTRY(Crypto, EVP_sha1) \
    ZEV_OSSL_ABSENT(Crypto, FIPS_mode, int (*)()) \
    ZEV_OSSL_ABSENT(Crypto, FIPS_mode_set, int (*)(int)) \
    ZEV_OSSL_STANDIN(Crypto, HMAC_CTX_cleanup, void (*)(HMAC_CTX*)) \
    ZEV_OSSL_STANDIN(Crypto, HMAC_CTX_init, void (*)(HMAC_CTX*)) \
    ZEV_OSSL_ENTRY(Crypto, HMAC_Final) \
    ZEV_OSSL_ENTRY(Crypto, HMAC_Init) \
    ZEV_OSSL_ENTRY(Crypto, HMAC_Init_ex) \
    ZEV_OSSL_ENTRY(Crypto, HMAC_Update) \
    ZEV_OSSL_ENTRY(Crypto, MD4_Final) \
    ZEV_OSSL_ENTRY(Crypto, MD4_Init) \
    ZEV_OSSL_ENTRY(Crypto, MD4_Update) \
    ZEV_OSSL_ENTRY(Crypto, MD5_Final) \
    ZEV_OSSL_ENTRY(Crypto, MD5_Init) \
    ZEV_OSSL_ENTRY(Crypto, MD5_Update) \
    ZEV_OSSL_ENTRY(Crypto, OBJ_create) \
    ZEV_OSSL_ENTRY(Crypto, OBJ_nid2obj) \
    ZEV_OSSL_ENTRY(Crypto, OBJ_txt2nid) \
    ZEV_OSSL_STANDIN(Crypto, OPENSSL_add_all_algorithms_conf, void (*)()) \
    ZEV_OSSL_ENTRY(Crypto, PEM_ASN1_read_bio) \
    ZEV_OSSL_ENTRY(Crypto, PKCS7_add_signature) \
    ZEV_OSSL_ENTRY(Crypto, PKCS7_add_signed_attribute) \
    ZEV_OSSL_ENTRY(Crypto, PKCS7_content_new) \
    ZEV_OSSL_ENTRY(Crypto, PKCS7_dataFinal) \
    ZEV_OSSL_ENTRY(Crypto, PKCS7_dataInit) \
    ZEV_OSSL_ENTRY(Crypto, PKCS7_new) \
    ZEV_OSSL_ENTRY(Crypto, PKCS7_set_type) \
    ZEV_OSSL_ENTRY(Crypto, RAND_get_rand_method) \
    ZEV_OSSL_ENTRY(Crypto, RAND_set_rand_method) \
    ZEV_OSSL_ENTRY(Crypto, RC2_decrypt) \
    ZEV_OSSL_ENTRY(Crypto, RC2_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, RC2_set_key) \
    ZEV_OSSL_ENTRY(Crypto, RC4_set_key) \
    ZEV_OSSL_ENTRY(Crypto, RSA_free) \
    ZEV_OSSL_ENTRY(Crypto, RSA_get_method) \
    ZEV_OSSL_ENTRY(Crypto, RSA_new) \
    ZEV_OSSL_ENTRY(Crypto, RSA_private_decrypt) \
    ZEV_OSSL_ENTRY(Crypto, RSA_private_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, RSA_public_decrypt) \
    ZEV_OSSL_ENTRY(Crypto, RSA_public_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, RSA_sign) \
    ZEV_OSSL_ENTRY(Crypto, RSA_size) \
    ZEV_OSSL_ENTRY(Crypto, RSA_verify) \
    ZEV_OSSL_ENTRY(Crypto, X509_free) \
    ZEV_OSSL_ENTRY(Crypto, X509_get_pubkey) \
    ZEV_OSSL_ENTRY(Crypto, X509_new) \
    ZEV_OSSL_ENTRY(Crypto, RC4) \
    ZEV_OSSL_ENTRY(Crypto, EVP_PKEY_new) \
    ZEV_OSSL_ENTRY(Crypto, i2d_PKCS7_SIGNER_INFO) \
    ZEV_OSSL_ENTRY(Crypto, OBJ_txt2obj) \
    ZEV_OSSL_ENTRY(Crypto, PEM_read_bio_PrivateKey) \
    ZEV_OSSL_ENTRY(Crypto, i2d_PKCS7) \
    ZEV_OSSL_ENTRY(Crypto, PKCS7_add_attribute) \
    ZEV_OSSL_ENTRY(Crypto, d2i_PKCS7_bio) \
    ZEV_OSSL_ENTRY(Crypto, PKCS7_add_certificate) \
    ZEV_OSSL_ENTRY(Crypto, ASN1_STRING_new) \
    ZEV_OSSL_ENTRY(Crypto, ASN1_STRING_set) \
    ZEV_OSSL_ENTRY(Crypto, CRYPTO_malloc) \
    ZEV_OSSL_ENTRY(Crypto, CRYPTO_free) \
    ZEV_OSSL_ABSENT(Crypto, i2d_ASN1_bytes, int (*)(ASN1_STRING*, unsigned char**, int, int)) \
    ZEV_OSSL_ENTRY(Crypto, PEM_read_bio_X509) \
    ZEV_OSSL_ENTRY(Crypto, ASN1_ANY_it) \
    ZEV_OSSL_ENTRY(Crypto, ASN1_OCTET_STRING_it) \
    ZEV_OSSL_ENTRY(Crypto, ASN1_OBJECT_it) \
    ZEV_OSSL_ENTRY(Crypto, ASN1_item_i2d) \
    ZEV_OSSL_ENTRY(Crypto, ASN1_item_d2i) \
    ZEV_OSSL_ENTRY(Crypto, ASN1_item_new) \
    ZEV_OSSL_ENTRY(Crypto, ASN1_item_free) \
    ZEV_OSSL_STANDIN(Crypto, ERR_free_strings, void (*)()) \
    ZEV_OSSL_ENTRY(Crypto, ERR_remove_state) \
    ZEV_OSSL_STANDIN(Crypto, OBJ_cleanup, void (*)()) \
    ZEV_OSSL_STANDIN(Crypto, EVP_cleanup, void (*)()) \
    ZEV_OSSL_ENTRY(Crypto, BN_copy) \
    ZEV_OSSL_ENTRY(Crypto, ERR_clear_error) \
    ZEV_OSSL_ENTRY(Crypto, ERR_get_error) \
    ZEV_OSSL_ENTRY(Crypto, AES_encrypt) \
    ZEV_OSSL_ENTRY(Crypto, ERR_print_errors_fp) \
    ZEV_OSSL_STANDIN(Crypto, ERR_load_crypto_strings, void (*)()) \
    ZEV_OSSL_STANDIN(Crypto, OPENSSL_add_all_algorithms_noconf, void (*)()) \
    ZEV_OSSL_ENTRY(Crypto, i2d_X509) \
    ZEV_OSSL_ENTRY(Crypto, d2i_X509) \
    ZEV_OSSL_ENTRY(Crypto, ERR_reason_error_string) \
    ZEV_OSSL_ENTRY(Crypto, X509_STORE_add_cert) \
    ZEV_OSSL_ENTRY(Crypto, X509_STORE_CTX_get_ex_data) \
    ZEV_OSSL_ENTRY(Crypto, BIO_s_file) \
    ZEV_OSSL_ENTRY(Crypto, MD4) \
    ZEV_OSSL_ENTRY(Crypto, MD5) \
    ZEV_OSSL_ENTRY(Crypto, SHA1) \
    ZEV_OSSL_ENTRY(Crypto, RIPEMD160) \
    ZEV_OSSL_ENTRY(Crypto, SHA1_Final) \
    ZEV_OSSL_ENTRY(Crypto, SHA1_Update) \
    ZEV_OSSL_ENTRY(Crypto, SHA1_Init) \
    ZEV_OSSL_ENTRY(Crypto, BN_mod_exp) \
    ZEV_OSSL_ENTRY(Crypto, EVP_EncryptInit) \
    ZEV_OSSL_ENTRY(Crypto, EVP_EncryptUpdate) \
    ZEV_OSSL_ENTRY(Crypto, EVP_DecryptInit) \
    ZEV_OSSL_ENTRY(Crypto, EVP_rc4) \
    ZEV_OSSL_ENTRY(Crypto, EVP_sha256) \
    ZEV_OSSL_ENTRY(Crypto, EVP_sha384) \
    ZEV_OSSL_ENTRY(Crypto, EVP_sha512) \
    ZEV_OSSL_ENTRY(Crypto, EC_POINT_point2oct) \
    ZEV_OSSL_ENTRY(Crypto, EC_POINT_oct2point) \
    ZEV_OSSL_ENTRY(Crypto, BN_CTX_start) \
    ZEV_OSSL_ENTRY(Crypto, EC_METHOD_get_field_type) \
    ZEV_OSSL_ENTRY(Crypto, EC_GROUP_method_of) \
    ZEV_OSSL_ENTRY(Crypto, EC_POINT_is_at_infinity) \
    ZEV_OSSL_ENTRY(Crypto, BN_CTX_get) \
    ZEV_OSSL_ENTRY(Crypto, EC_GROUP_get_order) \
    ZEV_OSSL_ENTRY(Crypto, EC_POINT_get_affine_coordinates_GFp) \
    ZEV_OSSL_ENTRY(Crypto, EC_POINT_new) \
    ZEV_OSSL_ENTRY(Crypto, EC_POINT_mul) \
    ZEV_OSSL_ENTRY(Crypto, EC_POINT_free) \
    ZEV_OSSL_ENTRY(Crypto, EC_KEY_new_by_curve_name) \
    ZEV_OSSL_ENTRY(Crypto, EC_KEY_generate_key) \
    ZEV_OSSL_ENTRY(Crypto, EC_KEY_get0_group) \
    ZEV_OSSL_ENTRY(Crypto, EC_KEY_get0_public_key) \
    ZEV_OSSL_ENTRY(Crypto, EC_GROUP_get_degree) \
    ZEV_OSSL_ENTRY(Crypto, ECDH_compute_key) \
    ZEV_OSSL_ENTRY(Crypto, EC_POINT_clear_free) \
    ZEV_OSSL_ENTRY(Crypto, EC_KEY_free) \
    ZEV_OSSL_STANDIN(Crypto, EVP_MD_size, int (*)(const EVP_MD*)) \
    ZEV_OSSL_ENTRY(Crypto, EC_KEY_set_public_key) \
    ZEV_OSSL_ENTRY(Crypto, ECDSA_SIG_new) \
    ZEV_OSSL_ENTRY(Crypto, ECDSA_SIG_free) \
    ZEV_OSSL_ENTRY(Crypto, EC_KEY_set_private_key) \
    ZEV_OSSL_STANDIN(Crypto, EVP_MD_CTX_init, int (*)(EVP_MD_CTX*)) \
    ZEV_OSSL_ENTRY(Crypto, EVP_VerifyFinal) \
    ZEV_OSSL_ENTRY(Crypto, ECDSA_do_sign) \
    ZEV_OSSL_ENTRY(Crypto, ECDSA_do_verify) \
    ZEV_OSSL_ENTRY(Crypto, i2d_DSA_SIG) \
    ZEV_OSSL_STANDIN(Crypto, EVP_dss, const EVP_MD* (*)()) \
    ZEV_OSSL_ENTRY(Crypto, d2i_DSA_SIG) \
    ZEV_OSSL_ENTRY(Crypto, EVP_PKEY_get1_EC_KEY) \
    ZEV_OSSL_ENTRY(Crypto, EVP_PKEY_set1_DSA) \
    ZEV_OSSL_ENTRY(Crypto, EVP_bf_cbc) \
    ZEV_OSSL_ENTRY(Crypto, EVP_des_ede3_cbc) \
    ZEV_OSSL_ENTRY(Crypto, EVP_aes_128_cbc) \
    ZEV_OSSL_ENTRY(Crypto, EVP_aes_192_cbc) \
    ZEV_OSSL_ENTRY(Crypto, EVP_aes_256_cbc) \
    ZEV_OSSL_ENTRY(Crypto, EVP_aes_128_ctr) \
    ZEV_OSSL_ENTRY(Crypto, EVP_aes_192_ctr) \
    ZEV_OSSL_ENTRY(Crypto, EVP_aes_256_ctr) \
    ZEV_OSSL_ENTRY(Crypto, EVP_DecryptInit_ex) \
    ZEV_OSSL_ENTRY(Crypto, EVP_DecryptUpdate) \
    ZEV_OSSL_ENTRY(Crypto, EVP_CIPHER_CTX_free) \
    ZEV_OSSL_ENTRY(Crypto, EVP_CIPHER_CTX_new) \
    ZEV_OSSL_ENTRY(Crypto, EVP_EncryptInit_ex) \
    ZEV_OSSL_ENTRY(Crypto, EVP_CIPHER_CTX_set_padding)

// The entry points of the SSL library, in the table's order.
#define ZEV_OPENSSL_SSL_ENTRIES \
    ZEV_OSSL_STANDIN(Ssl, SSL_library_init, int (*)()) \
    ZEV_OSSL_STANDIN(Ssl, SSL_load_error_strings, void (*)()) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CTX_new) \
    ZEV_OSSL_ABSENT(Ssl, SSLv2_client_method, const SSL_METHOD* (*)()) \
    ZEV_OSSL_ENTRY(Ssl, SSL_new) \
    ZEV_OSSL_ENTRY(Ssl, TLSv1_client_method) \
    ZEV_OSSL_ENTRY(Ssl, TLSv1_1_client_method) \
    ZEV_OSSL_ENTRY(Ssl, TLSv1_2_client_method) \
    ZEV_OSSL_STANDIN(Ssl, SSLv23_client_method, const SSL_METHOD* (*)()) \
    ZEV_OSSL_ENTRY(Ssl, SSL_free) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CTX_free) \
    ZEV_OSSL_ENTRY(Ssl, SSL_use_certificate) \
    ZEV_OSSL_ENTRY(Ssl, SSL_use_PrivateKey) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CTX_set_default_verify_paths) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CTX_get_cert_store) \
    ZEV_OSSL_ENTRY(Ssl, SSL_connect) \
    ZEV_OSSL_ENTRY(Ssl, SSL_get_error) \
    ZEV_OSSL_ENTRY(Ssl, SSL_get_current_cipher) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CIPHER_get_version) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CIPHER_get_name) \
    ZEV_OSSL_STANDIN(Ssl, SSL_get_peer_certificate, X509* (*)(const SSL*)) \
    ZEV_OSSL_ENTRY(Ssl, SSL_get_ex_data_X509_STORE_CTX_idx) \
    ZEV_OSSL_ENTRY(Ssl, SSL_set_fd) \
    ZEV_OSSL_ENTRY(Ssl, SSL_set_verify) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CTX_set_cipher_list) \
    ZEV_OSSL_ENTRY(Ssl, SSL_read) \
    ZEV_OSSL_ENTRY(Ssl, SSL_shutdown) \
    ZEV_OSSL_ENTRY(Ssl, SSL_write) \
    ZEV_OSSL_ABSENT(Ssl, SSLv3_client_method, const SSL_METHOD* (*)()) \
    ZEV_OSSL_ENTRY(Ssl, SSL_get_shutdown) \
    ZEV_OSSL_ENTRY(Ssl, SSL_copy_session_id) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CIPHER_description) \
    ZEV_OSSL_ENTRY(Ssl, SSL_get_version)

// Entry points of OpenSSL 3 that the work above needs there: providers, EVP_MAC, the accessors
// of structures that became opaque, and the library's own wiping and random source.
#define ZEV_OPENSSL_V3_ENTRIES \
    ZEV_OSSL_ENTRY(Crypto, OSSL_PROVIDER_load) \
    ZEV_OSSL_ENTRY(Crypto, OSSL_PROVIDER_unload) \
    ZEV_OSSL_ENTRY(Crypto, OSSL_PROVIDER_available) \
    ZEV_OSSL_ENTRY(Crypto, EVP_CIPHER_fetch) \
    ZEV_OSSL_ENTRY(Crypto, EVP_CIPHER_free) \
    ZEV_OSSL_ENTRY(Crypto, EVP_CIPHER_CTX_reset) \
    ZEV_OSSL_ENTRY(Crypto, HMAC_CTX_new) \
    ZEV_OSSL_ENTRY(Crypto, HMAC_CTX_free) \
    ZEV_OSSL_ENTRY(Crypto, HMAC_CTX_reset) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MAC_fetch) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MAC_free) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MAC_CTX_new) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MAC_CTX_free) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MAC_CTX_dup) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MAC_init) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MAC_update) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MAC_final) \
    ZEV_OSSL_ENTRY(Crypto, OSSL_PARAM_construct_utf8_string) \
    ZEV_OSSL_ENTRY(Crypto, OSSL_PARAM_construct_end) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MD_fetch) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MD_free) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MD_get_size) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MD_get0_name) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MD_CTX_new) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MD_CTX_free) \
    ZEV_OSSL_ENTRY(Crypto, EVP_MD_CTX_reset) \
    ZEV_OSSL_ENTRY(Crypto, EVP_Digest) \
    ZEV_OSSL_ENTRY(Crypto, EVP_DigestFinal_ex) \
    ZEV_OSSL_ENTRY(Crypto, OPENSSL_cleanse) \
    ZEV_OSSL_ENTRY(Crypto, CRYPTO_memcmp) \
    ZEV_OSSL_ENTRY(Crypto, RAND_bytes) \
    ZEV_OSSL_ENTRY(Crypto, RAND_priv_bytes) \
    ZEV_OSSL_ENTRY(Crypto, OPENSSL_init_crypto) \
    ZEV_OSSL_ENTRY(Crypto, OPENSSL_atexit) \
    ZEV_OSSL_ENTRY(Crypto, BN_dup) \
    ZEV_OSSL_ENTRY(Crypto, BN_is_negative) \
    ZEV_OSSL_ENTRY(Crypto, BN_is_zero) \
    ZEV_OSSL_ENTRY(Crypto, BN_ucmp) \
    ZEV_OSSL_ENTRY(Crypto, BN_CTX_end) \
    ZEV_OSSL_ENTRY(Crypto, BN_bn2binpad) \
    ZEV_OSSL_ENTRY(Crypto, DH_set0_pqg) \
    ZEV_OSSL_ENTRY(Crypto, DH_get0_pqg) \
    ZEV_OSSL_ENTRY(Crypto, DH_set0_key) \
    ZEV_OSSL_ENTRY(Crypto, DH_get0_key) \
    ZEV_OSSL_ENTRY(Crypto, DH_get0_p) \
    ZEV_OSSL_ENTRY(Crypto, RSA_set0_key) \
    ZEV_OSSL_ENTRY(Crypto, RSA_get0_key) \
    ZEV_OSSL_ENTRY(Crypto, RSA_set0_factors) \
    ZEV_OSSL_ENTRY(Crypto, RSA_set0_crt_params) \
    ZEV_OSSL_ENTRY(Crypto, DSA_set0_pqg) \
    ZEV_OSSL_ENTRY(Crypto, DSA_get0_pqg) \
    ZEV_OSSL_ENTRY(Crypto, DSA_set0_key) \
    ZEV_OSSL_ENTRY(Crypto, DSA_get0_key) \
    ZEV_OSSL_ENTRY(Crypto, DSA_SIG_set0) \
    ZEV_OSSL_ENTRY(Crypto, DSA_SIG_get0) \
    ZEV_OSSL_ENTRY(Crypto, ECDSA_SIG_set0) \
    ZEV_OSSL_ENTRY(Crypto, ECDSA_SIG_get0) \
    ZEV_OSSL_ENTRY(Crypto, EC_GROUP_get_field_type) \
    ZEV_OSSL_ENTRY(Crypto, EC_GROUP_get_curve_name) \
    ZEV_OSSL_ENTRY(Crypto, EC_GROUP_cmp) \
    ZEV_OSSL_ENTRY(Crypto, EC_POINT_cmp) \
    ZEV_OSSL_ENTRY(Crypto, EC_GROUP_get0_order) \
    ZEV_OSSL_ENTRY(Crypto, EC_POINT_get_affine_coordinates) \
    ZEV_OSSL_ENTRY(Crypto, EC_KEY_get0_private_key) \
    ZEV_OSSL_ENTRY(Crypto, EC_KEY_check_key) \
    ZEV_OSSL_ENTRY(Crypto, EVP_PKEY_get1_RSA) \
    ZEV_OSSL_ENTRY(Crypto, EVP_PKEY_get1_DSA) \
    ZEV_OSSL_ENTRY(Crypto, EVP_PKEY_get_base_id) \
    ZEV_OSSL_ENTRY(Crypto, ERR_peek_last_error) \
    ZEV_OSSL_ENTRY(Ssl, OPENSSL_init_ssl) \
    ZEV_OSSL_ENTRY(Ssl, TLS_client_method) \
    ZEV_OSSL_ENTRY(Ssl, SSL_get1_peer_certificate) \
    ZEV_OSSL_ENTRY(Crypto, CRYPTO_get_ex_new_index) \
    ZEV_OSSL_ENTRY(Crypto, X509_STORE_CTX_get_error) \
    ZEV_OSSL_ENTRY(Crypto, X509_STORE_CTX_set_error) \
    ZEV_OSSL_ENTRY(Crypto, X509_verify_cert_error_string) \
    ZEV_OSSL_ENTRY(Crypto, X509_VERIFY_PARAM_set1_ip_asc) \
    ZEV_OSSL_ENTRY(Crypto, X509_check_private_key) \
    ZEV_OSSL_ENTRY(Crypto, X509_up_ref) \
    ZEV_OSSL_ENTRY(Crypto, EVP_PKEY_up_ref) \
    ZEV_OSSL_ENTRY(Ssl, SSL_set_ex_data) \
    ZEV_OSSL_ENTRY(Ssl, SSL_get_ex_data) \
    ZEV_OSSL_ENTRY(Ssl, SSL_set_verify_result) \
    ZEV_OSSL_ENTRY(Ssl, SSL_set1_host) \
    ZEV_OSSL_ENTRY(Ssl, SSL_get0_param) \
    ZEV_OSSL_ENTRY(Crypto, BIO_meth_new) \
    ZEV_OSSL_ENTRY(Crypto, BIO_get_new_index) \
    ZEV_OSSL_ENTRY(Crypto, BIO_meth_free) \
    ZEV_OSSL_ENTRY(Crypto, BIO_meth_set_write) \
    ZEV_OSSL_ENTRY(Crypto, BIO_meth_set_read) \
    ZEV_OSSL_ENTRY(Crypto, BIO_meth_set_ctrl) \
    ZEV_OSSL_ENTRY(Crypto, BIO_set_data) \
    ZEV_OSSL_ENTRY(Crypto, BIO_get_data) \
    ZEV_OSSL_ENTRY(Crypto, BIO_set_init) \
    ZEV_OSSL_ENTRY(Crypto, BIO_clear_flags) \
    ZEV_OSSL_ENTRY(Crypto, ERR_error_string_n) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CTX_ctrl) \
    ZEV_OSSL_ENTRY(Ssl, SSL_ctrl) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CTX_set_options) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CTX_set_ciphersuites) \
    ZEV_OSSL_ENTRY(Ssl, SSL_set_cipher_list) \
    ZEV_OSSL_ENTRY(Ssl, SSL_set_ciphersuites) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CTX_set_security_level) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CTX_sess_set_new_cb) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CTX_set_ex_data) \
    ZEV_OSSL_ENTRY(Ssl, SSL_CTX_get_ex_data) \
    ZEV_OSSL_ENTRY(Ssl, SSL_get_SSL_CTX) \
    ZEV_OSSL_ENTRY(Ssl, SSL_set_session) \
    ZEV_OSSL_ENTRY(Ssl, SSL_SESSION_free) \
    ZEV_OSSL_ENTRY(Ssl, SSL_SESSION_up_ref) \
    ZEV_OSSL_ENTRY(Ssl, SSL_session_reused) \
    ZEV_OSSL_ENTRY(Ssl, SSL_set_bio) \
    ZEV_OSSL_ENTRY(Ssl, SSL_pending) \
    ZEV_OSSL_ENTRY(Ssl, SSL_get_cipher_list)
