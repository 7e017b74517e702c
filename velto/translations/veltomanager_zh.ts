<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>Install flash plugin</source>
        <translation>安装Flash插件</translation>
    </message>
    <message>
        <source>Would you please install flash plugin?</source>
        <translation>请问是否安装Flash插件？</translation>
    </message>
    <message>
        <source>Songti</source>
        <translation>宋体</translation>
    </message>
</context>
</TS>
