<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>MessageBox</name>
    <message>
        <source>Dialog</source>
        <translation>对话</translation>
    </message>
    <message>
        <source>Tip</source>
        <translation>贴士</translation>
    </message>
    <message>
        <source>Warm tip</source>
        <translation>温馨提示</translation>
    </message>
</context>
<context>
    <name>WidgetMessageBox</name>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
</TS>
