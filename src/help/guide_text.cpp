#include "help/guide_text.h"

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

QString developer_guide_text()
{
    // Look-alike characters matter here: U+2705 check marks, U+26A0 U+FE0F warning sign, U+1F4A1 light
    // bulb, U+2022 bullets, U+2192 arrows, corner and lenticular brackets, curly quotes and full-width
    // punctuation. Line 11 ends with two spaces. Every space is U+0020.
    return
        u"【华为智慧屏 开启 ADB 步骤】\n"
        u"华为智慧屏型号种类比较多，不同型号开启开发者选项的步骤可能略有差异。\n"
        u"以下是 华为Vision智慧屏5SE 开启的步骤：\n"
        u"设置-系统-关于本机-型号代码（连续按7次遥控OK键直到出现已开启调试模式）\n"
        u"然后返回设置，打开通用-其他-开发者人员选项-打开HDC调试 即可\n"
        u"\n"
        u"不同机型开启的方式不同，以下是一些常见型号的开启步骤（仅供参考）：\n"
        u"✅ 第一步：进入「设置」\n"
        u"   遥控器按「菜单键」→ 选择「设置」\n"
        u"✅ 第二步：开启「开发者选项」\n"
        u"   路径可能为以下之一（不同型号略有差异）：  \n"
        u"   • 方式A（常见）：\n"
        u"     设置 → 关于 → 版本号\n"
        u"     连续快速点击「版本号」7次，直到提示“您已进入开发者模式”\n"
        u"   • 方式B（部分新型号）：\n"
        u"     设置 → 系统与更新 → 开发人员选项\n"
        u"     直接开启（若未显示，请先通过方式A激活）\n"
        u"✅ 第三步：开启「ADB调试」\n"
        u"   返回「设置」主界面 → 找到「开发者选项」\n"
        u"   开启以下两个开关：\n"
        u"     • ADB调试\n"
        u"     • 网络ADB调试（或“允许通过网络ADB调试”）\n"
        u"✅ 第四步：获取IP地址\n"
        u"   设置 → 网络 → 查看当前Wi-Fi的IP地址（如 192.168.x.x）\n"
        u"⚠️ 注意事项：\n"
        u"   • 智慧屏和电脑必须在同一局域网（同一个Wi-Fi）\n"
        u"   • 部分运营商定制版系统可能阉割ADB功能\n"
        u"   • 首次连接时，智慧屏可能会弹出“允许调试”对话框，请点「允许」\n"
        u"💡 小技巧：\n"
        u"   若连接失败，可尝试重启智慧屏的 ADB 服务：\n"
        u"     设置 → 开发者选项 → 关闭再打开「ADB调试」\n"
        u"如有疑问，可查阅华为官网支持文档。\n"_s;
}

} // namespace korvantis
