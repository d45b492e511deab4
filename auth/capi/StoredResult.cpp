#include "StoredResult.h"

#include <exception>
#include <new>

#include <negauth/FailureDetail.h>

namespace negauth::capi {

namespace {

StatusCategory CategoryOf(Status status) noexcept {
    switch (status) {
        case Status::OutOfMemory:
            return StatusCategory::OutOfMemory;
        case Status::InvalidHandle:
        case Status::InvalidParameter:
        case Status::InternalError:
            return StatusCategory::Internal;
        default:
            return StatusCategory::None;
    }
}

negauth_result EmptyView(Status status) noexcept {
    negauth_result view{};
    view.status = static_cast<std::int32_t>(status);
    view.category = static_cast<std::int32_t>(CategoryOf(status));
    view.reply_token = "";
    view.user = "";
    view.domain = "";
    view.detail = "";
    view.message = "";
    return view;
}

}  // namespace

StoredResult::StoredResult() noexcept : view_(EmptyView(Status::Unknown)) {}

const negauth_result* StoredResult::Keep(Result&& result) noexcept {
    result_ = std::move(result);
    try {
        line_ = Describe(result_);
    } catch (...) {
        line_.clear();
    }
    Point();
    return &view_;
}

const negauth_result* StoredResult::Fail(Status status) noexcept {
    result_ = Result();
    result_.status = status;
    result_.detail.category = CategoryOf(status);
    line_.clear();
    Point();
    return &view_;
}

void StoredResult::Point() noexcept {
    const FailureDetail& detail = result_.detail;
    view_.status = static_cast<std::int32_t>(result_.status);
    view_.category = static_cast<std::int32_t>(detail.category);
    view_.native_status = result_.nativeStatus;
    view_.mechanism = static_cast<std::int32_t>(result_.mechanism);
    view_.reply_token = result_.replyToken.c_str();
    view_.reply_token_length = result_.replyToken.size();
    view_.user = result_.user.c_str();
    view_.user_length = result_.user.size();
    view_.domain = result_.domain.c_str();
    view_.domain_length = result_.domain.size();
    view_.detail = line_.c_str();
    view_.detail_length = line_.size();
    view_.native_source = static_cast<std::int32_t>(detail.source);
    view_.sspi_status = detail.sspiStatus;
    view_.win32_error = detail.win32Error;
    view_.gss_major = detail.gssMajor;
    view_.gss_minor = detail.gssMinor;
    view_.pam_result = detail.pamResult;
    view_.message = detail.message.c_str();
    view_.message_length = detail.message.size();
}

const negauth_result* FixedResult(Status status) noexcept {
    static const negauth_result kInvalidHandle = EmptyView(Status::InvalidHandle);
    static const negauth_result kInvalidParameter = EmptyView(Status::InvalidParameter);
    static const negauth_result kOutOfMemory = EmptyView(Status::OutOfMemory);
    static const negauth_result kInternalError = EmptyView(Status::InternalError);
    switch (status) {
        case Status::InvalidHandle:
            return &kInvalidHandle;
        case Status::InvalidParameter:
            return &kInvalidParameter;
        case Status::OutOfMemory:
            return &kOutOfMemory;
        default:
            return &kInternalError;
    }
}

Status StatusOfCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    } catch (...) {
        return Status::InternalError;
    }
}

}  // namespace negauth::capi
