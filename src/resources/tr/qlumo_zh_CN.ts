<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请连接设备</source>
        <translation>请连接设备</translation>
    </message>
    <message>
        <source>点击屏幕扫描</source>
        <translation>点击屏幕扫描</translation>
    </message>
    <message>
        <source>正在退出</source>
        <translation>正在退出</translation>
    </message>
</context>
<context>
    <name>DevCardDialog</name>
    <message>
        <source>Dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>聆通</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LINGTONG</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>固件版本：V1.0.0.0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>V1.0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>最新固件版本为V1.0.0.1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>当前固件版本为V1.0.0.0</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>升级固件版本为V1.0.0.2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>50%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>主耳机</source>
        <translation>主耳机</translation>
    </message>
    <message>
        <source>从耳机</source>
        <translation>从耳机</translation>
    </message>
    <message>
        <source>是</source>
        <translation>是</translation>
    </message>
    <message>
        <source>否</source>
        <translation>否</translation>
    </message>
    <message>
        <source>固件版本：</source>
        <translation>固件版本：</translation>
    </message>
    <message>
        <source>有更新：</source>
        <translation>有更新：</translation>
    </message>
    <message>
        <source>当前为最新版本</source>
        <translation>当前为最新版本</translation>
    </message>
    <message>
        <source>当前固件版本为</source>
        <translation>当前固件版本为</translation>
    </message>
    <message>
        <source>最新固件版本为</source>
        <translation>最新固件版本为</translation>
    </message>
    <message>
        <source>升级固件版本为</source>
        <translation>升级固件版本为</translation>
    </message>
    <message>
        <source>是否需要升级？</source>
        <translation>是否需要升级？</translation>
    </message>
    <message>
        <source>升级失败！是否重新升级？</source>
        <translation>升级失败！是否重新升级？</translation>
    </message>
    <message>
        <source>设备类型未知，请选择！</source>
        <translation>设备类型未知，请选择！</translation>
    </message>
    <message>
        <source>将耳机设置为主耳机？</source>
        <translation>将耳机设置为主耳机？</translation>
    </message>
    <message>
        <source>将耳机设置为从耳机？</source>
        <translation>将耳机设置为从耳机？</translation>
    </message>
    <message>
        <source>配置耳机?</source>
        <translation>配置耳机?</translation>
    </message>
    <message>
        <source>失败！</source>
        <translation>失败！</translation>
    </message>
</context>
<context>
    <name>SettingsFileDialog</name>
    <message>
        <source>Dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>取消</translation>
    </message>
</context>
</TS>
