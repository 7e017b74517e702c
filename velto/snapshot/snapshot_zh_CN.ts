<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ScreenShotDlg</name>
    <message>
        <source> Current RGB:
 (%1,%2,%3)

 Region:
 (%4,%5)</source>
        <translation> 当前RGB:
 (%1,%2,%3)
 区域大小:
 (%4,%5)</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Current RGB：&lt;/p&gt;&lt;p&gt;(255,255,255)&lt;/p&gt;&lt;p&gt;Region：&lt;/p&gt;&lt;p&gt;(1280,1280)&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;当前RGB：&lt;/p&gt;&lt;p&gt;(255,255,255)&lt;/p&gt;&lt;p&gt;区域大小：&lt;/p&gt;&lt;p&gt;(1280,1280)&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>完成截图</translation>
    </message>
    <message>
        <source>PNG (*.png);;JPG(*.jpg *.jpeg)</source>
        <translation>PNG (*.png);;JPG(*.jpg *.jpeg)</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Save Image</source>
        <translation>保存图片</translation>
    </message>
    <message>
        <source>ScreenShotDlg</source>
        <translation>截图</translation>
    </message>
</context>
</TS>
