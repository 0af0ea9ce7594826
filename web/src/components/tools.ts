// How tool calls are named and summarised on their cards.

export const TOOL_LABELS: Record<string, string> = {
  list_files: '列出文件',
  read_file: '读取文件',
  search_text: '搜索文本',
  write_file: '写入文件',
  edit_file: '修改文件',
  run_command: '运行命令',
  web_search: '联网搜索',
  list_memories: '读取记忆',
  save_memory: '保存记忆',
  forget_memory: '删除记忆',
  create_word_document: '生成 Word 文档',
  create_spreadsheet: '生成 Excel 表格',
  create_presentation: '生成演示文稿',
  list_windows: '列出窗口',
  focus_window: '切换窗口',
  computer_click: '点击鼠标',
  computer_type: '输入文字',
  computer_hotkey: '发送快捷键',
  computer_screenshot: '截取屏幕',
  browser_open: '打开网页',
  list_emails: '读取邮件',
  send_email: '发送邮件',
  create_scheduled_task: '创建定时任务',
  list_scheduled_tasks: '列出定时任务',
  delete_scheduled_task: '删除定时任务',
};

export const APPROVAL_KINDS: Record<string, string> = {
  read: '读取文件',
  write: '写入文件',
  shell: '运行命令',
  network: '访问网络',
  memory: '长期记忆',
  computer: '电脑操作',
};

const LONG = 80;

function short(value: unknown): string {
  let text: string;
  if (typeof value === 'string') text = value;
  else if (value === null || value === undefined) text = '';
  else text = JSON.stringify(value);
  text = text.replace(/\s+/g, ' ').trim();
  const chars = [...text];
  return chars.length > LONG ? chars.slice(0, LONG).join('') + '…' : text;
}

/** One line per argument, long values cut, so a card stays readable for a whole file's content. */
export function summarizeArguments(args: Record<string, unknown>): Array<[string, string]> {
  return Object.entries(args ?? {}).map(([key, value]) => {
    if (typeof value === 'string' && value.length > LONG && /\n/.test(value)) {
      return [key, `${short(value)}（共 ${value.split('\n').length} 行）`];
    }
    return [key, short(value)];
  });
}

/** The argument names of the tool schemas in Chinese; a name not listed is shown as it is. */
export const ARG_LABELS: Record<string, string> = {
  path: '路径',
  content: '内容',
  command: '命令',
  cwd: '工作目录',
  timeout: '超时（秒）',
  query: '查询',
  glob: '文件范围',
  folder: '文件夹',
  max_depth: '最大层级',
  start_line: '起始行',
  end_line: '结束行',
  limit: '数量上限',
  count: '数量',
  old_text: '原文',
  new_text: '新内容',
  replace_all: '全部替换',
  title: '标题',
  heading: '标题',
  paragraphs: '段落',
  sections: '章节',
  bullets: '要点',
  sheets: '工作表',
  rows: '行',
  slides: '幻灯片',
  name: '名称',
  text: '文字',
  keys: '按键',
  button: '按键',
  x: '横坐标',
  y: '纵坐标',
  url: '网址',
  title_contains: '窗口标题包含',
  to: '收件人',
  cc: '抄送',
  subject: '主题',
  body: '正文',
  prompt: '任务内容',
  run_at: '执行时间',
  repeat: '重复',
  granted_permissions: '授权权限',
  memory_id: '记忆 ID',
  schedule_id: '任务 ID',
};
