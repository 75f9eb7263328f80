#!/usr/bin/env python3
"""The demo television of scripts/run.sh, from tools/demo/television.json.

With aapt, zipalign and the framework's APK: every app's own APK, built as a television's apps are (its
name in the resource table, the default and zh-CN; a launcher entry or none; what its manifest declares),
into OUT/apks/, and OUT/screen.json, the simulated screen's apps file that serves them with dumps that
name no app (as AOSP's), so the window shows the names read from the files. Without them OUT/screen.json
alone, whose dumps carry the names.

    make_demo.py --out OUT [--aapt AAPT --zipalign ZIPALIGN --framework FRAMEWORK_RES_APK] TELEVISION_JSON
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
from xml.sax.saxutils import escape, quoteattr

ANDROID_NS = "http://schemas.android.com/apk/res/android"


def filter_xml(action, categories, indent):
    lines = [f'{indent}<intent-filter>', f'{indent}    <action android:name={quoteattr(action)} />']
    lines += [f'{indent}    <category android:name={quoteattr(c)} />' for c in categories]
    lines.append(f'{indent}</intent-filter>')
    return lines


def component_xml(tag, part, indent):
    attrs = f'android:name={quoteattr(part["name"])}'
    if "authorities" in part:
        attrs += f' android:authorities={quoteattr(part["authorities"])}'
    if "permission" in part:
        attrs += f' android:permission={quoteattr(part["permission"])}'
    if tag != "provider":
        attrs += ' android:exported="true"'
    if "action" not in part:
        return [f'{indent}<{tag} {attrs} />']
    categories = [part["category"]] if "category" in part else []
    return [f'{indent}<{tag} {attrs}>'] + filter_xml(part["action"], categories, indent + "    ") + [f'{indent}</{tag}>']


def manifest_xml(app, version):
    """The manifest a television's app of this kind has."""
    head = f'<manifest xmlns:android="{ANDROID_NS}" package={quoteattr(app["package"])}'
    head += f' android:versionCode="{version}" android:versionName="{version}.0"'
    if app.get("shared_user_id"):
        head += f' android:sharedUserId={quoteattr(app["shared_user_id"])}'
    if app.get("core_app"):
        head += ' coreApp="true"'
    lines = ['<?xml version="1.0" encoding="utf-8"?>', head + '>',
             '    <uses-sdk android:minSdkVersion="21" android:targetSdkVersion="30" />',
             '    <uses-feature android:name="android.software.leanback" android:required="false" />',
             '    <uses-feature android:name="android.hardware.touchscreen" android:required="false" />']
    application = '    <application android:label="@string/app_name"'
    if app.get("persistent"):
        application += ' android:persistent="true"'
    lines.append(application + '>')
    indent = "        "
    # The launcher's entry, or the home screen's: the activity's label is the application's.
    categories = []
    if app.get("home"):
        categories = ["android.intent.category.HOME", "android.intent.category.DEFAULT"]
    launcher = app.get("launcher")
    if launcher in ("both", "phone"):
        categories.append("android.intent.category.LAUNCHER")
    if launcher in ("both", "leanback"):
        categories.append("android.intent.category.LEANBACK_LAUNCHER")
    if categories:
        lines.append(f'{indent}<activity android:name=".MainActivity" android:exported="true">')
        lines += filter_xml("android.intent.action.MAIN", categories, indent + "    ")
        lines.append(f'{indent}</activity>')
    for activity in app.get("activities", []):
        lines += component_xml("activity", activity, indent)
    for tag, key in (("service", "services"), ("receiver", "receivers"), ("provider", "providers")):
        for part in app.get(key, []):
            lines += component_xml(tag, part, indent)
    lines += ['    </application>', '</manifest>', '']
    return "\n".join(lines)


def strings_xml(name):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<resources>\n'
            f'    <string name="app_name">{escape(name)}</string>\n</resources>\n')


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def build_apk(tools, app, version, work, out_base):
    """Builds OUT_BASE.apk (and OUT_BASE.config.zh.apk for an app whose Chinese name is in a split)."""
    src = os.path.join(work, f'{app["package"]}-{version}')
    shutil.rmtree(src, ignore_errors=True)
    write(os.path.join(src, "AndroidManifest.xml"), manifest_xml(app, version))
    write(os.path.join(src, "res", "values", "strings.xml"), strings_xml(app["default_label"]))
    write(os.path.join(src, "res", "values-zh-rCN", "strings.xml"), strings_xml(app["label"]))
    raw = os.path.join(src, "app.apk")
    command = [tools.aapt, "package", "-f", "-M", os.path.join(src, "AndroidManifest.xml"),
               "-I", tools.framework, "-S", os.path.join(src, "res"), "-F", raw]
    if app.get("chinese_split"):
        # "zh" alone would match only a values-zh folder; aapt names the split app_zh_zh-rCN.apk.
        command += ["--split", "zh,zh-rCN"]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([tools.zipalign, "-f", "4", raw, out_base + ".apk"], check=True)
    if app.get("chinese_split"):
        subprocess.run([tools.zipalign, "-f", "4", os.path.join(src, "app_zh_zh-rCN.apk"),
                        out_base + ".config.zh.apk"], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--aapt")
    parser.add_argument("--zipalign")
    parser.add_argument("--framework")
    parser.add_argument("television")
    tools = parser.parse_args()
    with open(tools.television, encoding="utf-8") as f:
        television = json.load(f)
    real = bool(tools.aapt and tools.zipalign and tools.framework and os.path.isfile(tools.framework))
    apks = os.path.join(tools.out, "apks")
    work = os.path.join(tools.out, "sources")
    shutil.rmtree(apks, ignore_errors=True)
    os.makedirs(apks, exist_ok=True)

    screen = {"device": television["device"]}
    if real:
        screen["aosp_dumps"] = True
        screen["framework_file"] = os.path.abspath(tools.framework)
    entries = []
    for app in television["apps"]:
        entry = {"package": app["package"], "label": app["label"]}
        if app.get("framework"):
            entry["partition"] = "system"
            entries.append(entry)
            continue
        if real:
            base = os.path.join(apks, app["package"])
            build_apk(tools, app, 1, work, base)
            entry["apk_file"] = "apks/" + app["package"] + ".apk"
            if app.get("chinese_split"):
                entry["split_files"] = {"config.zh": "apks/" + app["package"] + ".config.zh.apk"}
            if app.get("update"):
                build_apk(tools, app, 2, work, base + ".update")
                entry["update_file"] = "apks/" + app["package"] + ".update.apk"
        elif app.get("update"):
            entry["update_file"] = True
        entry.update(app.get("screen", {}))
        entries.append(entry)
    screen["apps"] = entries
    write(os.path.join(tools.out, "screen.json"), json.dumps(screen, ensure_ascii=False, indent=1) + "\n")
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
