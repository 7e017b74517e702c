<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>DialogUpdate</name>
    <message>
        <source>Online update</source>
        <translation>在线升级</translation>
    </message>
    <message>
        <source>Checking updateing...</source>
        <translation>正在检查更新...</translation>
    </message>
    <message>
        <source>New edition available, is downloading</source>
        <translation>发现新版本，正在下载</translation>
    </message>
    <message>
        <source>Update download finished, when stalling finished need to restart velto.</source>
        <translation>更新下载完成，安装完成后需要重新启动velto。</translation>
    </message>
    <message>
        <source>Install now</source>
        <translation>立即安装</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>You&apos;ll update to %1 edition. The main update is:</source>
        <translation>您将升级到%1版本，主要更新内容：</translation>
    </message>
    <message>
        <source>Update error.</source>
        <translation>升级出错。</translation>
    </message>
    <message>
        <source>Update error. (error code:%1)</source>
        <translation>升级出错。（错误代码：%1）</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>取消升级</translation>
    </message>
    <message>
        <source>You have to complete this update in order to use velto.
Are you sure you want to stop this update?</source>
        <translation>您必须完成本次升级才能使用velto。
确定要停止本次升级吗？</translation>
    </message>
</context>
</TS>
