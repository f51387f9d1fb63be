<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainWindow</name>
    <message>
        <source>MainWindow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>请连接设备</source>
        <translation>Please connect the device</translation>
    </message>
    <message>
        <source>点击屏幕扫描</source>
        <translation>Please click to start scanning</translation>
    </message>
    <message>
        <source>正在退出</source>
        <translation>Exiting</translation>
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
        <translation>Master Headset</translation>
    </message>
    <message>
        <source>从耳机</source>
        <translation>Slave Headset</translation>
    </message>
    <message>
        <source>是</source>
        <translation>YES</translation>
    </message>
    <message>
        <source>否</source>
        <translation>NO</translation>
    </message>
    <message>
        <source>固件版本：</source>
        <translation>Firmware version:</translation>
    </message>
    <message>
        <source>有更新：</source>
        <translation>Latest version:</translation>
    </message>
    <message>
        <source>当前为最新版本</source>
        <translation>Currently the latest version</translation>
    </message>
    <message>
        <source>当前固件版本为</source>
        <translation>The current firmware version is </translation>
    </message>
    <message>
        <source>最新固件版本为</source>
        <translation>The latest firmware version is </translation>
    </message>
    <message>
        <source>升级固件版本为</source>
        <translation>Upgrade the firmware version to </translation>
    </message>
    <message>
        <source>是否需要升级？</source>
        <translation>Does it need to be upgraded?</translation>
    </message>
    <message>
        <source>升级失败！是否重新升级？</source>
        <translation>Upgrade failed! whether to upgrade again?</translation>
    </message>
    <message>
        <source>设备类型未知，请选择！</source>
        <translation>Unknown device type, please select:</translation>
    </message>
    <message>
        <source>将耳机设置为主耳机？</source>
        <translation>Set the device as the master headset?</translation>
    </message>
    <message>
        <source>将耳机设置为从耳机？</source>
        <translation>Set the device as the slave headset?</translation>
    </message>
    <message>
        <source>配置耳机?</source>
        <translation>Configure the headset</translation>
    </message>
    <message>
        <source>失败！</source>
        <translation>Fail!</translation>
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
        <translation>Save</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>设置未保存：内容为空。</source>
        <translation>Settings not saved: the text is empty.</translation>
    </message>
    <message>
        <source>设置未保存：无法写入设置文件。</source>
        <translation>Settings not saved: the settings file cannot be written.</translation>
    </message>
</context>
</TS>
