/*
 * Provides the shared log behind MessageLog::discard, which ignores its messages and reports
 * verbose as false, so callers can skip building them.
 */
#include "core/formatcontext.h"

namespace {

class DiscardingLog final : public MessageLog
{
public:
    void print(const QString&) override {}
    void printX(const QString&) override {}
    void printWarning(const QString&) override {}
    void printError(const QString&) override {}
    bool verbose() const override { return false; }
};

}  // namespace

MessageLog::~MessageLog() = default;

MessageLog& MessageLog::discard()
{
    static DiscardingLog log;
    return log;
}
