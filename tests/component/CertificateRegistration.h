// Makes our Certificate class the one the main object finds by its class id, for the life of
// the object (a host that creates objects has COM started on its thread).
#pragma once

#include <gtest/gtest.h>

#include "component/ClassFactory.h"
#include "component/certificate/Certificate.h"
#include "component/certificate/CertificateClassId.h"

struct CertificateClassRegistration {
    CertificateClassRegistration() {
        // A host that creates objects has COM started on its thread.
        EXPECT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        IUnknown* factory = nullptr;
        EXPECT_EQ(CClassFactory::Create(&CCertificate::CreateInstance, IID_IUnknown,
                                        reinterpret_cast<void**>(&factory)),
                  S_OK);
        EXPECT_EQ(CoRegisterClassObject(CertificateClassId, factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        factory->Release();
    }
    ~CertificateClassRegistration() {
        CoRevokeClassObject(cookie);
        CoUninitialize();
    }
    DWORD cookie = 0;
};
