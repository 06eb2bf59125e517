// A test suite whose tests share one generated certificate, made once for the suite.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "TestCertificate.hpp"

class CertificateSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { certificate = std::make_unique<TestCertificate>(); }
    static void TearDownTestSuite() { certificate.reset(); }

    static inline std::unique_ptr<TestCertificate> certificate;
};
