#pragma once
// The one text form of a failed Windows Runtime or COM call: what could not be done, then the
// call's status as eight upper-case hexadecimal digits.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "install/abi.h"

namespace qm::install {

// "{message}（0x{code:08X}）。"
std::string winrt_error_message(std::string_view message, abi::HResult code);

// The code as eight upper-case hexadecimal digits of its unsigned 32-bit value.
std::string hex_code(abi::HResult code);

// The code of a call that reported success but handed back no object.
inline constexpr abi::HResult kNoObjectCode = 0;

// The failure of a call with its status.
inline Error code_failure(std::string_view message, abi::HResult status) {
  return fail(winrt_error_message(message, status));
}

// The failure of a call that hands back an object: its status when it failed, kNoObjectCode
// when it reported success without the object; none when the object is there.
template <typename Object>
std::optional<Error> call_failure(std::string_view message, abi::HResult status, const Object& object) {
  if (abi::failed(status)) return code_failure(message, status);
  if (!object) return code_failure(message, kNoObjectCode);
  return std::nullopt;
}

namespace text {
inline constexpr std::string_view kInitializeFailed = "无法初始化安装服务";
inline constexpr std::string_view kCreateFailed = "无法连接 Windows 安装服务，请在微软商店更新“应用安装程序”后重试";
inline constexpr std::string_view kQueryFailed = "无法读取 Windows 安装接口";
inline constexpr std::string_view kLocalCatalogFailed = "无法检查已安装软件";
inline constexpr std::string_view kCatalogByNameFailed = "找不到软件安装源";
inline constexpr std::string_view kSourceAgreementsFailed = "无法确认安装源协议";
inline constexpr std::string_view kConnectFailed = "无法打开安装源";
inline constexpr std::string_view kSourceStatusFailed = "无法读取安装源状态";
inline constexpr std::string_view kSourceResultsFailed = "无法读取安装源，请检查网络后重试";
inline constexpr std::string_view kCatalogFailed = "无法读取安装目录";
inline constexpr std::string_view kFilterFieldFailed = "无法设置软件匹配条件";
inline constexpr std::string_view kFilterOptionFailed = "无法设置精确匹配";
inline constexpr std::string_view kFilterValueFailed = "无法设置软件标识";
inline constexpr std::string_view kFiltersReadFailed = "无法读取匹配选项";
inline constexpr std::string_view kFiltersAppendFailed = "无法设置匹配选项";
inline constexpr std::string_view kFindFailed = "无法查找软件";
inline constexpr std::string_view kSearchStatusFailed = "无法读取搜索状态";
inline constexpr std::string_view kMatchesFailed = "无法读取软件查询结果";
inline constexpr std::string_view kMatchFailed = "无法读取软件记录";
inline constexpr std::string_view kInstallModeFailed = "无法设置安装方式";
inline constexpr std::string_view kInstallScopeFailed = "无法设置安装范围";
inline constexpr std::string_view kPackageAgreementsFailed = "无法确认软件协议";
inline constexpr std::string_view kHashCheckFailed = "无法启用安装校验";
inline constexpr std::string_view kForceFailed = "无法设置安装保护";
inline constexpr std::string_view kInstallStartFailed = "无法开始安装";
inline constexpr std::string_view kInstallStatusFailed = "无法读取安装状态";
inline constexpr std::string_view kInstallResultsFailed = "安装未完成，请检查网络或安装权限";
inline constexpr std::string_view kInstallResultFailed = "无法读取安装结果";
inline constexpr std::string_view kRebootFailed = "无法读取重启状态";

// Complete messages without a code.
inline constexpr std::string_view kSourceTimeout = "连接安装源超时，请检查网络后重试。";
inline constexpr std::string_view kSourceUnavailable = "安装源暂不可用，请检查网络和 Windows 应用安装程序。";
inline constexpr std::string_view kSearchFailed = "软件查询失败，请检查安装源后重试。";
inline constexpr std::string_view kAmbiguousMatch = "软件匹配结果不唯一，已停止安装。";
inline constexpr std::string_view kNoProgramPath = "无法定位 QM 程序。";
inline constexpr std::string_view kNoProgramFolder = "无法定位 QM 文件夹。";
}  // namespace text

}  // namespace qm::install
